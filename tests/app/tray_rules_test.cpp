// The tray icon's and the owner-drawn menu's rules.
#include "app/tray_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

namespace nivo {

TEST(TrayRules, TooltipIsCutTo127BytesAndTerminated)
{
    // The buffer is one byte longer than the limit, so the 127 characters kept and their
    // terminator fill it exactly.
    char tooltip[kTooltipLimit + 1];
    // Filled with 'z' and no zero byte, so a copy that left out its terminator would not compare
    // equal.
    std::memset(tooltip, 'z', sizeof tooltip);
    const std::string longText(200, 'x');
    copyTooltip(tooltip, longText.c_str());
    EXPECT_EQ(std::string(127, 'x'), tooltip);
    copyTooltip(tooltip, "Nivo [1.13]");
    EXPECT_STREQ("Nivo [1.13]", tooltip);
    // A null text must empty the buffer rather than leave the title from the copy before.
    copyTooltip(tooltip, nullptr);
    EXPECT_STREQ("", tooltip);
}

TEST(TrayRules, BusyShellIsRetriedTenTimesWithPausesBetween)
{
    struct Case {
        std::vector<NotifyOutcome> outcomes; // the last one repeats
        int result;
        int attempts;
        std::size_t pauses; // of 1000 ms each
    };
    // TimedOut alone leads to another attempt; Done and Failed end the loop at once. No pause
    // follows the last attempt, hence 10 attempts but 9 pauses.
    const Case cases[] = {
        {{NotifyOutcome::Done}, 1, 1, 0},
        {{NotifyOutcome::Failed}, 0, 1, 0},
        {{NotifyOutcome::TimedOut, NotifyOutcome::TimedOut, NotifyOutcome::Done}, 1, 3, 2},
        {{NotifyOutcome::TimedOut, NotifyOutcome::Failed}, 0, 2, 1},
        {{NotifyOutcome::TimedOut}, 0, 10, 9},
    };
    for (const auto& c : cases) {
        int attempts = 0;
        std::vector<std::uint32_t> pauses;
        int result = retryWhileBusy(
            [&] {
                // Counts the call and holds the index at the last outcome, so a one-entry list
                // gives TimedOut all ten times.
                auto index = std::min<std::size_t>(attempts++, c.outcomes.size() - 1);
                return c.outcomes[index];
            },
            [&](std::uint32_t ms) { pauses.push_back(ms); });
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.attempts, attempts);
        EXPECT_EQ(std::vector<std::uint32_t>(c.pauses, 1000u), pauses);
    }
}

TEST(TrayRules, TintMovesEachChannelTowardsWhite)
{
    auto rgb = [](unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); };
    // Each channel moves by that fraction of its distance to 255 and is truncated: 0 + 255 * 0.85
    // = 216.75 gives 216, and 120 + 135 * 0.85 = 234.75 gives 234.
    EXPECT_EQ(rgb(216, 234, 249), tintColor(rgb(0, 120, 215), 0.85));
    EXPECT_EQ(rgb(249, 252, 254), tintColor(rgb(0, 120, 215), 0.98));
    EXPECT_EQ(rgb(178, 214, 243), tintColor(rgb(0, 120, 215), 0.70));
    EXPECT_EQ(rgb(255, 255, 255), tintColor(rgb(0, 120, 215), 1.0));
    // Zero, negative fractions and those above one leave the colour alone, while exactly 1.0 still
    // counts and gives white.
    for (double outside : {0.0, -0.5, 1.5})
        EXPECT_EQ(rgb(0, 120, 215), tintColor(rgb(0, 120, 215), outside)) << outside;
}

TEST(TrayRules, ImageListDepthFollowsTheScreen)
{
    // A 32-bit screen drops to 16-bit colour without common controls 6, and to 8-bit on Windows 9x
    // even with them.
    const struct {
        int bits;
        bool commonControls6;
        bool windows9x;
        std::uint32_t flags;
    } cases[] = {
        {32, true, false, kImageListColor32 | kImageListMask},
        {24, true, false, kImageListColor32 | kImageListMask},
        {32, false, false, kImageListColor16 | kImageListMask},
        {16, true, false, kImageListColor16 | kImageListMask},
        {15, true, false, kImageListColor8 | kImageListMask},
        {8, true, false, kImageListColor8 | kImageListMask},
        {4, true, false, kImageListColor4 | kImageListMask},
        {1, true, false, kImageListColor | kImageListMask},
        {32, true, true, kImageListColor8 | kImageListMask},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.flags, imageListFlags(c.bits, c.commonControls6, c.windows9x)) << c.bits;
}

TEST(TrayRules, MenuItemsHaveTheIconBandTheTextAndATabColumn)
{
    // Height is the larger of icon and text plus 4: 16 + 4 = 20 here, 19 + 4 = 23 for the taller
    // text below.
    MenuItemSize plain = menuItemSize(16, 16, 40, 12, false, 0);
    EXPECT_EQ(16 + 11 + 40, plain.width);
    EXPECT_EQ(20, plain.height);
    MenuItemSize tall = menuItemSize(16, 16, 40, 19, true, 30);
    EXPECT_EQ(16 + 11 + 30 + 10 + 40, tall.width);
    EXPECT_EQ(23, tall.height);
    EXPECT_EQ(6, menuSeparatorHeight(19));
}

} // namespace nivo
