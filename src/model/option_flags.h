#pragma once
// Flags: the option word of the panel and the capture, edited by the configuration dialog's four
// boxes, read at start-up and written at shut-down. Bits above the low four are kept as they are.
#include <cstdint>

namespace nivo::option_flag {

inline constexpr std::uint32_t kNoSlide = 1;             // a free-floating panel instead of a sliding one
inline constexpr std::uint32_t kAlternativeStyle = 2;    // the page's alternative style
inline constexpr std::uint32_t kShowInternetAddress = 4; // the machine's address as seen from outside
inline constexpr std::uint32_t kNoProcessNames = 8;      // traffic is not named after processes
inline constexpr std::uint32_t kDialogBits = 0xF;        // the bits the dialog's boxes edit

} // namespace nivo::option_flag
