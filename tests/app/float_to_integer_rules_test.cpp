// The rules that turn products and quotients of doubles into integers (colour tints, graph points)
// give the same answers in every build: x87 (i686, 64-bit mantissas in registers), SSE (x86_64) and
// the native one. The expected values come from integer arithmetic, not from the unit under test.
#include "app/tray_rules.h"
#include "panel/graph_points.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nivo {

namespace {

std::uint32_t grey(std::uint32_t channel)
{
    return channel | (channel << 8) | (channel << 16);
}

} // namespace

TEST(FloatToIntegerRules, TintOfEveryChannelAtTheMenusThreeFactors)
{
    // The double nearest to 0.70 lies below it, and for these three channels the product rounds to
    // the double just below the integer: one less than seven tenths of the distance to white.
    const auto belowSevenTenths = [](std::uint32_t channel) {
        return channel == 75 || channel == 85 || channel == 165;
    };
    const struct {
        double factor;
        std::uint32_t hundredths;
    } factors[] = {{0.85, 85}, {0.98, 98}, {0.70, 70}};
    for (const auto& f : factors) {
        for (std::uint32_t channel = 0; channel <= 255; ++channel) {
            // 0.85 * 40 is 33.99999999999999911 in an x87 register and 34.0 as a double.
            std::uint32_t expected = channel + f.hundredths * (255 - channel) / 100;
            if (f.hundredths == 70 && belowSevenTenths(channel))
                --expected;
            EXPECT_EQ(grey(expected), tintColor(grey(channel), f.factor)) << f.factor << " of " << channel;
        }
    }
}

TEST(FloatToIntegerRules, GraphPointsOnExactAndNearlyExactQuotients)
{
    // 190 x 18: height 17 above the bottom row 37; the largest value is 51 = 3 x 17.
    const GraphBounds bounds{10, 20, 200, 38};
    HistoryRing ring{};
    const struct {
        std::uint32_t value;
        std::int32_t y;
    } cases[] = {
        {0, 37},  {1, 36},  {2, 36},  {3, 36},  {4, 35},  {24, 29},
        {25, 28}, {26, 28}, {27, 28}, {48, 21}, {50, 20}, {51, 20},
    };
    const std::uint32_t sampleIndex = 50; // slots 0 to 49 are the completed seconds, oldest first
    for (std::uint32_t k = 0; k < std::size(cases); ++k)
        ring[k] = {cases[k].value, 51};
    GraphLines lines;
    computeGraphLines(ring, sampleIndex, false, bounds, lines);
    for (std::uint32_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(cases[k].y, lines.down[k].y) << cases[k].value;
        EXPECT_EQ(20, lines.up[k].y);
    }
    for (std::uint32_t k = 0; k < kGraphPoints; ++k)
        EXPECT_EQ(static_cast<std::int32_t>(10 + 190 * k / 49), lines.down[k].x) << k;
}

} // namespace nivo
