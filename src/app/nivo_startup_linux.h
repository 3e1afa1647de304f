#pragma once
// Start-up checks and files of the Linux program that a new user or an administrator would otherwise
// find out about too late: a settings folder that cannot keep anything, the token file of the service.
#include <string>

namespace nivo {

// Makes `folder` if needed and tries to open its settings file for writing. Empty when settings can
// be kept there, else the system's reason ("Permission denied", "Read-only file system").
std::string settingsFolderProblem(const std::string& folder);

// Writes `token` and a line feed to `path`, readable by the owner and the owner's group only. The file
// is made anew beside `path` and renamed over it, so a link planted at `path` is replaced, never
// followed, and a reader never sees half a token. Empty on success, else the system's reason.
std::string writeTokenFile(const std::string& path, const std::string& token);

} // namespace nivo
