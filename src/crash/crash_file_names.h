#pragma once
// Where the crash files go and what personal names they must not carry.
#include "base/string.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace nivo {

// The stems the two files are tried under, in order, each giving "<stem>_Debug.txt" and
// "<stem>_Debug.dmp": the executable's base as it is, then with a random tag; then the temporary
// folder's "MiniDump", only ever with a random tag, so that no one can lay a link there in advance.
// Files are only created new, never opened through an existing name.
std::vector<String> crashFileStems(const String& executableBase, const String& temporaryFolder,
                                   const std::function<std::uint32_t()>& random);

// The user's names that paths in the debug text would show.
struct PersonalNames {
    std::vector<String> profileFolders; // the profile folder, long and short form
    String computerName;
};

// `text` with the profile folder of every path written as "%USERPROFILE%" and the computer name of
// a network path ("\\NAME\...") as "%COMPUTERNAME%". Letter case is ignored, as in Windows paths.
String withoutPersonalNames(const String& text, const PersonalNames& names);

} // namespace nivo
