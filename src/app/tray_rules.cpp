/*
 * Holds the tray's calculations and retry policy without calling Windows itself; callers pass in
 * the actions and measurements.
 */
#include "app/tray_rules.h"

#include "base/double_rounding.h"

#include <algorithm>
#include <cstring>

namespace nivo {

// Cuts longer text at the limit; null gives an empty tooltip.
void copyTooltip(char (&tooltip)[kTooltipLimit + 1], const char* text)
{
    std::size_t length = text != nullptr ? std::strlen(text) : 0;
    length = std::min(length, kTooltipLimit);
    if (length > 0)
        std::memcpy(tooltip, text, length);
    tooltip[length] = '\0';
}

// Repeats only after a timeout, pausing between attempts but not after the last. Returns 1 on
// success, otherwise 0.
int retryWhileBusy(const std::function<NotifyOutcome()>& attempt,
                   const std::function<void(std::uint32_t)>& pause)
{
    for (int i = 1; i <= kNotifyAttempts; ++i) {
        NotifyOutcome outcome = attempt();
        if (outcome == NotifyOutcome::Done)
            return 1;
        if (outcome == NotifyOutcome::Failed)
            return 0;
        if (i < kNotifyAttempts)
            pause(kNotifyRetryPause);
    }
    return 0;
}

std::uint32_t tintColor(std::uint32_t color, double factor)
{
    // Written as a negation so that NaN is rejected too.
    if (!(factor > 0.0 && factor <= 1.0))
        return color;
    std::uint32_t tinted = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        std::uint32_t channel = (color >> shift) & 0xFF;
        // Moves the channel towards 255 by the factor: 51 at 0.85 gains 173 of 204 and becomes
        // 224.
        channel += static_cast<std::uint32_t>(roundedToDouble(factor * (255 - channel)));
        tinted |= channel << shift;
    }
    return tinted;
}

std::uint32_t imageListFlags(int screenBits, bool commonControls6, bool windows9x)
{
    if (windows9x)
        return kImageListColor8 | kImageListMask;
    std::uint32_t depth = kImageListColor;
    // Deep screens get 32-bit images only with common controls 6, otherwise 16-bit.
    if (screenBits >= 24)
        depth = commonControls6 ? kImageListColor32 : kImageListColor16;
    else if (screenBits > 15)
        depth = kImageListColor16;
    else if (screenBits >= 8)
        depth = kImageListColor8;
    else if (screenBits >= 4)
        depth = kImageListColor4;
    return depth | kImageListMask;
}

MenuItemSize menuItemSize(int iconWidth, int iconHeight, int mainTextWidth, int textHeight, bool hasTab,
                          int tabTextWidth)
{
    // Icon 16, label 40 and shortcut 30 give 16 + 11 + 40 + 30 + 10 = 107.
    int width = iconWidth + 11 + mainTextWidth + (hasTab ? tabTextWidth + 10 : 0);
    return {width, std::max(iconHeight, textHeight) + 4};
}

} // namespace nivo
