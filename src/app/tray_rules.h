#pragma once
// Rules of the tray icon and its owner-drawn menu that need no window system, kept apart so that
// they are tested natively.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace nivo {

// Tooltips of the notification area hold at most this many bytes.
inline constexpr std::size_t kTooltipLimit = 127;

// Copies `text` into a tooltip buffer of kTooltipLimit + 1 bytes, cut and always NUL-terminated.
void copyTooltip(char (&tooltip)[kTooltipLimit + 1], const char* text);

// Every notification-area call is retried while the shell is busy: at most `kNotifyAttempts`
// attempts, a pause of `kNotifyRetryPause` ms after each one that timed out. 1 on success, else 0.
enum class NotifyOutcome { Done, TimedOut, Failed };
inline constexpr int kNotifyAttempts = 10;
inline constexpr std::uint32_t kNotifyRetryPause = 1000;
int retryWhileBusy(const std::function<NotifyOutcome()>& attempt,
                   const std::function<void(std::uint32_t)>& pause);

// A colour (0x00BBGGRR) moved towards white: each channel c becomes c + f * (255 - c) for
// 0 < f <= 1; any other factor leaves the colour unchanged.
std::uint32_t tintColor(std::uint32_t color, double factor);

// Image-list colour flags (the values of the common controls' ILC_ constants).
inline constexpr std::uint32_t kImageListMask = 0x0001;
inline constexpr std::uint32_t kImageListColor = 0x0000; // the default depth
inline constexpr std::uint32_t kImageListColor4 = 0x0004;
inline constexpr std::uint32_t kImageListColor8 = 0x0008;
inline constexpr std::uint32_t kImageListColor16 = 0x0010;
inline constexpr std::uint32_t kImageListColor32 = 0x0020;

// The colour flags of the menu's image list for a screen of `screenBits` (planes times bits per
// pixel): 32-bit images need common controls 6; the Windows 95 family gets 8 bits.
std::uint32_t imageListFlags(int screenBits, bool commonControls6, bool windows9x);

// The size of an owner-drawn menu item: the icon band, the main text and the part after a tab.
struct MenuItemSize {
    int width;
    int height;
};
MenuItemSize menuItemSize(int iconWidth, int iconHeight, int mainTextWidth, int textHeight, bool hasTab,
                          int tabTextWidth);
inline int menuSeparatorHeight(int menuBarHeight)
{
    return menuBarHeight / 3;
}

} // namespace nivo
