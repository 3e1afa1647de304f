#include "panel/graph_points.h"

#include "panel/panel_fixture.h"

#include <gtest/gtest.h>

namespace nivo {

using fakes::PanelModel;

namespace {

constexpr GraphBounds kBounds{10, 20, 200, 38}; // 190 x 18, as an object's graph element

HistoryRing ringWith(std::uint32_t slot, HistorySlot value)
{
    HistoryRing ring{};
    ring[slot] = value;
    return ring;
}

} // namespace

TEST(GraphPoints, SilentHistoryLiesOnTheBottomRowFromLeftToRight)
{
    GraphLines lines;
    computeGraphLines(HistoryRing{}, 0, false, kBounds, lines);
    EXPECT_TRUE(lines.hasUp);
    for (std::uint32_t k = 0; k < kGraphPoints; ++k) {
        EXPECT_EQ(37, lines.down[k].y) << k;
        EXPECT_EQ(37, lines.up[k].y) << k;
        EXPECT_EQ(lines.down[k].x, lines.up[k].x);
        EXPECT_EQ(static_cast<std::int32_t>(10 + 190.0 * k / 49), lines.down[k].x) << k;
    }
    EXPECT_EQ(10, lines.down[0].x);
    EXPECT_EQ(200, lines.down[49].x);
}

TEST(GraphPoints, PeakMovesLeftEachSecondAndLeavesAfterFifty)
{
    // A peak of 1000 bytes charged in the second of slot 5; the graph of each later second.
    const HistoryRing ring = ringWith(5, {1000, 250});
    for (std::uint32_t seconds = 1; seconds <= 51; ++seconds) {
        const std::uint32_t index = (5 + seconds) % kHistorySlots;
        GraphLines lines;
        computeGraphLines(ring, index, false, kBounds, lines);
        if (seconds == 51) {
            // The slot is in progress again (it would have been cleared): never drawn.
            for (const GraphPoint& point : lines.down)
                EXPECT_EQ(37, point.y);
            continue;
        }
        const std::uint32_t peakAt = kGraphPoints - seconds; // the newest point is the last
        for (std::uint32_t k = 0; k < kGraphPoints; ++k) {
            EXPECT_EQ(k == peakAt ? 20 : 37, lines.down[k].y) << seconds << " " << k;
            // 250 of 1000 over a height of 17 from the bottom row 37: 37 - 4.25, truncated.
            EXPECT_EQ(k == peakAt ? 32 : 37, lines.up[k].y) << seconds << " " << k;
        }
    }
}

TEST(GraphPoints, SecondInProgressNeverScalesOrShows)
{
    HistoryRing ring = ringWith(10, {100, 0});
    ring[11] = {5000, 7000}; // the slot in progress, already larger
    GraphLines lines;
    computeGraphLines(ring, 11, false, kBounds, lines);
    EXPECT_EQ(20, lines.down[49].y); // slot 10 is the last completed second and the maximum
    for (std::uint32_t k = 0; k < 49; ++k)
        EXPECT_EQ(37, lines.up[k].y);
}

TEST(GraphPoints, CpuUsesTheFixedScaleAndOnlyTheDownSeries)
{
    HistoryRing ring{};
    ring[0] = {50, 0};
    ring[1] = {100, 0};
    GraphLines lines;
    computeGraphLines(ring, 2, true, kBounds, lines);
    EXPECT_FALSE(lines.hasUp);
    EXPECT_EQ(static_cast<std::int32_t>(37 - 17 * 0.5), lines.down[48].y);
    EXPECT_EQ(20, lines.down[49].y);
    EXPECT_EQ(37, lines.down[0].y);
}

TEST(GraphPoints, LargeCountsCompareUnsigned)
{
    const HistoryRing ring = ringWith(0, {0xFFFFFFF0u, 0x7FFFFFFFu});
    GraphLines lines;
    computeGraphLines(ring, 1, false, kBounds, lines);
    // Slot 0 is the last completed second of index 1: drawn at the right end.
    EXPECT_EQ(20, lines.down[49].y);
    EXPECT_EQ(static_cast<std::int32_t>(37 - 17 * (0x7FFFFFFF / static_cast<double>(0xFFFFFFF0u))),
              lines.up[49].y);
}

TEST(GraphPoints, LinesOfOnlyWhatIsStillInTheModel)
{
    PanelModel m;
    m.advanceTo(4);
    MonitorObject& adapter = m.addAdapter("LAN", "1.2.3.4", true);
    MonitorObject& cpu = m.addMeter(kObjectCollapsed | kObjectCpu);
    TrafficItem& item = m.addItem(adapter, "HTTP", 8, 4);
    cpu.history[m.model.lastCompletedSlot()] = {100, 0};

    GraphLines lines;
    ASSERT_TRUE(graphLinesOf(m.model, {GraphTarget::Kind::Item, item.id}, kBounds, lines));
    EXPECT_EQ(20, lines.down[49].y);
    EXPECT_EQ(static_cast<std::int32_t>(37 - 17 * 0.5), lines.up[49].y);
    ASSERT_TRUE(graphLinesOf(m.model, {GraphTarget::Kind::Object, cpu.id}, kBounds, lines));
    EXPECT_FALSE(lines.hasUp);
    EXPECT_EQ(20, lines.down[49].y);
    // An object's identity does not name an item, nor the reverse.
    EXPECT_FALSE(graphLinesOf(m.model, {GraphTarget::Kind::Item, cpu.id}, kBounds, lines));
    EXPECT_FALSE(graphLinesOf(m.model, {GraphTarget::Kind::Object, item.id}, kBounds, lines));

    // The item expires: its painter draws nothing from then on.
    const std::uint32_t id = item.id;
    for (std::uint32_t t = 0; t < kHistorySlots; ++t)
        m.model.tick();
    EXPECT_TRUE(adapter.items.isEmpty());
    EXPECT_FALSE(graphLinesOf(m.model, {GraphTarget::Kind::Item, id}, kBounds, lines));
}

} // namespace nivo
