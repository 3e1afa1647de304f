#pragma once
// The configuration dialog's view of the option word "Flags": its four boxes and the text of the
// automatic-update box.
#include "base/string.h"
#include "model/option_flags.h"

#include <cstdint>

namespace nivo {

// The four boxes of the configuration dialog (checked = true).
struct OptionBoxes {
    bool slide = false;            // IDC_SLIDE
    bool alternativeStyle = false; // IDC_ALTERNATIVE_STYLE
    bool internetAddress = false;  // IDC_INTERNET_ADDRESS
    bool processNames = false;     // IDC_PROCESS_NAMES
};

OptionBoxes optionBoxesFromFlags(std::uint32_t flags);

// Puts the boxes into `flags`; true when one of the low four bits changed (the panel is then rebuilt).
bool applyOptionBoxes(std::uint32_t& flags, const OptionBoxes& boxes);

// The text of the automatic-update box, with the time of the last check when there is one.
String autoUpdateBoxText(const char* lastCheck);

} // namespace nivo
