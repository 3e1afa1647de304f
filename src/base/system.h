#pragma once
// The user-interface languages and the process's privileges (Windows only).
#include <cstdint>

namespace nivo {

inline constexpr std::uint16_t kEnglishLanguage = 9;

// GetUserDefaultUILanguage / GetSystemDefaultUILanguage, or English where the system lacks them.
std::uint16_t userUiLanguage();
std::uint16_t systemUiLanguage();

// Enables or disables a privilege (such as "SeDebugPrivilege") of the current process; 1 only when
// the token holds it and the change was made.
int enablePrivilege(const char* name, bool enable);

} // namespace nivo
