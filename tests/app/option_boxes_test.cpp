// The option word and the configuration dialog's boxes.
#include "app/option_boxes.h"

#include <gtest/gtest.h>

namespace nivo {

// Slide and process names are ticked while their bits are clear, the other two while theirs are
// set. That is why 0 and 0xF give exactly opposite boxes.
TEST(OptionFlags, BoxesShowTheNegatedAndPlainBits)
{
    OptionBoxes none = optionBoxesFromFlags(0);
    EXPECT_TRUE(none.slide);
    EXPECT_FALSE(none.alternativeStyle);
    EXPECT_FALSE(none.internetAddress);
    EXPECT_TRUE(none.processNames);
    OptionBoxes all = optionBoxesFromFlags(0xF);
    EXPECT_FALSE(all.slide);
    EXPECT_TRUE(all.alternativeStyle);
    EXPECT_TRUE(all.internetAddress);
    EXPECT_FALSE(all.processNames);
}

TEST(OptionFlags, ApplyingBoxesChangesOnlyTheLowBits)
{
    // The fourth case ticks only the alternative style: that sets 2, and the two unticked negated
    // boxes set 1 and 8, giving 0xB beside the untouched top bit. The last case applies the same
    // boxes again and reports no change.
    const struct {
        std::uint32_t before;
        OptionBoxes boxes;
        bool changed;
        std::uint32_t after;
    } cases[] = {
        {0, {true, false, false, true}, false, 0},       // unchanged: no rebuild
        {0x100, {true, false, true, true}, true, 0x104}, // only 1008, higher bit kept
        {0x10F, {true, true, true, true}, true, 0x106},  // slide and names back on
        {0x80000000, {false, true, false, false}, true, 0x8000000B},
        {0x8000000B, {false, true, false, false}, false, 0x8000000B},
    };
    for (const auto& c : cases) {
        // Works on a copy, because applyOptionBoxes changes the word in place.
        std::uint32_t flags = c.before;
        EXPECT_EQ(c.changed, applyOptionBoxes(flags, c.boxes)) << std::hex << c.before;
        EXPECT_EQ(c.after, flags) << std::hex << c.before;
    }
}

TEST(OptionFlags, AutoUpdateTextCarriesTheLastCheck)
{
    // Null and empty text both give the plain label without brackets.
    EXPECT_EQ("自动检查更新", autoUpdateBoxText(nullptr).str());
    EXPECT_EQ("自动检查更新", autoUpdateBoxText("").str());
    EXPECT_EQ("自动检查更新 [最后检查：2024/5/1 10:20]", autoUpdateBoxText("2024/5/1 10:20").str());
}

} // namespace nivo
