#pragma once
// What the update check takes from the rest of the program: its URL, its settings store and the
// machine's identity.
#include "update/auto_updater.h"

#include <memory>

namespace nivo {

class SettingsStore;

// The settings value that overrides the build-time update host (for example "127.0.0.1:8080"). The
// program only reads it.
inline constexpr const char* kUpdateHostValue = "UpdateHost";

// The update URL of this installation; empty (no check) when no host is configured.
String configuredUpdateUrl(SettingsStore* settings);

// The updater's values in a settings store of its own: the file beside the executable in portable
// mode, else the registry key under HKEY_CURRENT_USER. None without a key (nothing is remembered).
std::unique_ptr<UpdateSettings> openUpdateSettings(bool portable, bool currentUserRoot, const char* keyPath);

// The settings store and the machine identity (purpose byte 4) of the running program.
UpdateServices programUpdateServices();

} // namespace nivo
