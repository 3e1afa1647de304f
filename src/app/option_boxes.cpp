/*
 * Translates between the option word and the dialog's four boxes, and words the update box. Two
 * bits are stored as refusals, so a word of 0 checks the slide and process-name boxes and leaves
 * the other two clear.
 */
#include "app/option_boxes.h"

namespace nivo {

using namespace option_flag;

OptionBoxes optionBoxesFromFlags(std::uint32_t flags)
{
    OptionBoxes boxes;
    boxes.slide = (flags & kNoSlide) == 0;
    boxes.alternativeStyle = (flags & kAlternativeStyle) != 0;
    boxes.internetAddress = (flags & kShowInternetAddress) != 0;
    boxes.processNames = (flags & kNoProcessNames) == 0;
    return boxes;
}

bool applyOptionBoxes(std::uint32_t& flags, const OptionBoxes& boxes)
{
    std::uint32_t low = 0;
    if (boxes.alternativeStyle)
        low |= kAlternativeStyle;
    if (!boxes.slide)
        low |= kNoSlide;
    if (boxes.internetAddress)
        low |= kShowInternetAddress;
    if (!boxes.processNames)
        low |= kNoProcessNames;
    if (low == (flags & kDialogBits))
        return false;
    // With flags 0x35 and every box clear, `low` is 1 + 8 = 9 and the word becomes 0x39.
    flags = (flags & ~kDialogBits) | low;
    return true;
}

String autoUpdateBoxText(const char* lastCheck)
{
    String text("自动检查更新");
    if (lastCheck != nullptr && *lastCheck != '\0') {
        String suffix;
        suffix.format(" [最后检查：%s]", lastCheck);
        text.append(suffix);
    }
    return text;
}

} // namespace nivo
