#pragma once
// Flags: the option word of the panel and the capture, edited by the configuration dialog's four
// boxes, read at start-up and written at shut-down. Bits above the low four are kept as they are.
#include "base/string.h"

#include <cstdint>

namespace nivo {

namespace option_flag {
inline constexpr std::uint32_t kNoSlide = 1;             // a free-floating panel instead of a sliding one
inline constexpr std::uint32_t kAlternativeStyle = 2;    // the page's alternative style
inline constexpr std::uint32_t kShowInternetAddress = 4; // the machine's address as seen from outside
inline constexpr std::uint32_t kNoProcessNames = 8;      // traffic is not named after processes
inline constexpr std::uint32_t kDialogBits = 0xF;        // the bits the dialog's boxes edit
} // namespace option_flag

// The four boxes of the configuration dialog (checked = true).
struct OptionBoxes {
    bool slide = false;            // 1006
    bool alternativeStyle = false; // 1007
    bool internetAddress = false;  // 1008
    bool processNames = false;     // 1009
};

OptionBoxes optionBoxesFromFlags(std::uint32_t flags);

// Puts the boxes into `flags`; true when one of the low four bits changed (the panel is then rebuilt).
bool applyOptionBoxes(std::uint32_t& flags, const OptionBoxes& boxes);

// The text of the automatic-update box, with the time of the last check when there is one.
String autoUpdateBoxText(const char* lastCheck);

} // namespace nivo
