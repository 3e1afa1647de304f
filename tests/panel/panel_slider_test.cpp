/*
 * Checks the panel's slide animation as pure arithmetic, with no window or timer. chooseDockEdge
 * picks the edge from the work area and the auto-hide bars; SlideAnimation then starts from
 * begin(), beginResize() or beginClose() and is moved by growTick() or shrinkTick() until a tick
 * reports that it finished. The caller must use the tick that matches the direction and stop at
 * the finishing one. The final rectangle stays in the object, so tests chain a resize or a close
 * onto a completed slide.
 */
#include "panel/panel_slider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

// A 1024 x 768 screen; the taskbar takes 30 pixels at one edge.
constexpr ScreenRect kBottomBar{0, 0, 1024, 738};
constexpr ScreenRect kLeftBar{30, 0, 1024, 768};
constexpr ScreenRect kTopBar{0, 30, 1024, 768};
constexpr ScreenRect kRightBar{0, 0, 994, 768};
constexpr ScreenRect kNoBar{0, 0, 1024, 768};

struct Rect {
    std::int32_t x, y, cx, cy;
    bool operator==(const Rect&) const = default;
};

Rect rectOf(const SlideAnimation& a)
{
    return {a.x(), a.y(), a.cx(), a.cy()};
}

std::string show(const Rect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.cx) + "x" +
           std::to_string(r.cy);
}

// Runs ticks until the animation finishes; the rectangles set on the way.
std::vector<Rect> run(SlideAnimation& a, bool grow, SlideAnimation::TickResult* last = nullptr)
{
    std::vector<Rect> steps;
    // Bounds the loop in case an animation never ends; the longest slide here, 358 pixels in steps
    // of 10, takes 36 ticks.
    for (int guard = 0; guard < 1000; ++guard) {
        const auto result = grow ? a.growTick() : a.shrinkTick();
        steps.push_back(rectOf(a));
        // The finishing tick's rectangle is already in the list, so the last entry is the final
        // position. *last is written only here.
        if (result.finished) {
            if (last)
                *last = result;
            return steps;
        }
    }
    ADD_FAILURE() << "never finished";
    return steps;
}

} // namespace

TEST(PanelSlider, EdgeFollowsTheTaskbar)
{
    // A work area smaller than the screen decides first. When it equals the screen, the auto-hide
    // bars decide: left wins over top, bottom wins over top, and right is what remains when no bar
    // is found.
    const struct {
        ScreenRect work;
        std::vector<DockEdge> autoHide;
        DockEdge edge;
    } cases[] = {
        {kBottomBar, {}, DockEdge::Bottom},
        {kTopBar, {}, DockEdge::Top},
        {kLeftBar, {}, DockEdge::Left},
        {kRightBar, {}, DockEdge::Right},
        {kNoBar, {}, DockEdge::Right},
        {kNoBar, {DockEdge::Top}, DockEdge::Top},
        {kNoBar, {DockEdge::Left, DockEdge::Top}, DockEdge::Left},
        {kNoBar, {DockEdge::Top, DockEdge::Bottom}, DockEdge::Bottom},
        {kNoBar, {DockEdge::Right}, DockEdge::Right},
        // A narrower work area decides before a lower one.
        {ScreenRect{30, 0, 1024, 738}, {}, DockEdge::Left},
    };
    for (const auto& c : cases) {
        std::vector<DockEdge> asked;
        const auto edge = chooseDockEdge(c.work, 1024, 768, [&](DockEdge e) {
            asked.push_back(e);
            for (DockEdge bar : c.autoHide) {
                if (bar == e)
                    return true;
            }
            return false;
        });
        EXPECT_EQ(c.edge, edge) << static_cast<int>(c.edge);
    }
}

TEST(PanelSlider, SlideInFromEachEdgeKeepsTheFarSideAndClampsTheLastStep)
{
    // Content 358 x 95: the last step of a 95-pixel height is clamped (90, then 95).
    const struct {
        ScreenRect work;
        DockEdge edge;
        Rect start;
        Rect second; // after two ticks
        Rect end;
        int ticks;
    } cases[] = {
        {kBottomBar, DockEdge::Bottom, {666, 738, 358, 0}, {666, 718, 358, 20}, {666, 643, 358, 95}, 10},
        {kTopBar, DockEdge::Top, {666, 30, 358, 0}, {666, 30, 358, 20}, {666, 30, 358, 95}, 10},
        {kLeftBar, DockEdge::Left, {30, 673, 0, 95}, {30, 673, 20, 95}, {30, 673, 358, 95}, 36},
        {kRightBar, DockEdge::Right, {994, 673, 0, 95}, {974, 673, 20, 95}, {636, 673, 358, 95}, 36},
    };
    // Start and end follow from the work area: at the bottom x = 1024 - 358 = 666, and y runs from
    // 738 to 738 - 95 = 643. Side edges animate the width instead: 35 steps reach 350, and the
    // 36th is clamped to 358 and finishes in the same tick.
    for (const auto& c : cases) {
        SlideAnimation a;
        a.begin(c.edge, c.work, 358, 95);
        EXPECT_EQ(c.start, rectOf(a)) << show(rectOf(a));
        const auto steps = run(a, true);
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(c.second, steps[1]) << show(steps[1]);
        EXPECT_EQ(c.end, steps.back()) << show(steps.back());
        EXPECT_EQ(c.ticks, static_cast<int>(steps.size())) << static_cast<int>(c.edge);
        // Every step grows by 10 pixels except the clamped last one.
        for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
            // Only one of the two sizes changes on a given edge, so the sum of both differences is
            // the step.
            const int grown = (steps[i].cx - steps[i - 1].cx) + (steps[i].cy - steps[i - 1].cy);
            EXPECT_EQ(10, grown) << i;
        }
        // Right and bottom edges stay where the work area ends.
        for (const Rect& r : steps) {
            if (c.edge == DockEdge::Bottom) {
                EXPECT_EQ(738, r.y + r.cy);
            }
            if (c.edge == DockEdge::Right) {
                EXPECT_EQ(994, r.x + r.cx);
            }
        }
    }
}

TEST(PanelSlider, ExactTargetFinishesAtTheNextTick)
{
    // Finishing means that a step would go past the target. Two ticks land on 20 exactly, which
    // does not count yet, so a third one ends the slide without moving the rectangle.
    SlideAnimation a;
    a.begin(DockEdge::Bottom, kBottomBar, 358, 20);
    EXPECT_FALSE(a.growTick().finished);
    EXPECT_FALSE(a.growTick().finished); // at 20 exactly
    EXPECT_EQ((Rect{666, 718, 358, 20}), rectOf(a));
    EXPECT_TRUE(a.growTick().finished);
    EXPECT_EQ((Rect{666, 718, 358, 20}), rectOf(a));
}

TEST(PanelSlider, ResizeGrowsOrShrinksWithTheFarSideFixed)
{
    const struct {
        ScreenRect work;
        DockEdge edge;
        Rect current; // the shown panel
        std::int32_t cx, cy;
        SlideAnimation::Timer timer;
        Rect start;
        Rect end;
    } cases[] = {
        // Expanding an adapter with a bottom taskbar: grows upward, bottom fixed.
        {kBottomBar,
         DockEdge::Bottom,
         {666, 643, 358, 95},
         358,
         187,
         SlideAnimation::Timer::Grow,
         {666, 643, 358, 95},
         {666, 551, 358, 187}},
        // Collapsing: shrinks downward, bottom still fixed on the clamped last step.
        {kBottomBar,
         DockEdge::Bottom,
         {666, 551, 358, 187},
         358,
         95,
         SlideAnimation::Timer::Shrink,
         {666, 551, 358, 187},
         {666, 643, 358, 95}},
        {kTopBar,
         DockEdge::Top,
         {666, 30, 358, 95},
         358,
         187,
         SlideAnimation::Timer::Grow,
         {666, 30, 358, 95},
         {666, 30, 358, 187}},
        {kTopBar,
         DockEdge::Top,
         {666, 30, 358, 187},
         358,
         95,
         SlideAnimation::Timer::Shrink,
         {666, 30, 358, 187},
         {666, 30, 358, 95}},
        // Side edges animate the width; the height is set at once.
        {kLeftBar,
         DockEdge::Left,
         {30, 673, 358, 95},
         300,
         187,
         SlideAnimation::Timer::Shrink,
         {30, 581, 358, 187},
         {30, 581, 300, 187}},
        {kRightBar,
         DockEdge::Right,
         {636, 673, 358, 95},
         300,
         187,
         SlideAnimation::Timer::Shrink,
         {636, 581, 358, 187},
         {694, 581, 300, 187}},
        {kRightBar,
         DockEdge::Right,
         {694, 581, 300, 187},
         358,
         95,
         SlideAnimation::Timer::Grow,
         {694, 673, 300, 95},
         {636, 673, 358, 95}},
    };
    for (const auto& c : cases) {
        SlideAnimation a;
        // Slides in fully first, so the resize starts from a shown panel as the table gives it.
        a.begin(c.edge, c.work, c.current.cx, c.current.cy);
        run(a, true);
        // The animated axis alone decides the timer: at the right edge 358 to 300 shrinks although
        // the height grows from 95 to 187. That height is applied here at once, which moves the
        // top to 768 - 187 = 581 before the first tick.
        const auto timer = a.beginResize(c.work, c.current.cx, c.current.cy, c.cx, c.cy);
        ASSERT_EQ(c.timer, timer) << show(c.end);
        EXPECT_EQ(c.start, rectOf(a)) << show(rectOf(a));
        // Shrinking serves both a resize and a close, so the flag tells the two apart when the
        // last tick reports its result; growing needs none.
        EXPECT_EQ(timer == SlideAnimation::Timer::Shrink ? SlideAnimation::kResizing : 0u, a.flags());
        SlideAnimation::TickResult last;
        const auto steps = run(a, timer == SlideAnimation::Timer::Grow, &last);
        EXPECT_EQ(c.end, steps.back()) << show(steps.back());
        EXPECT_FALSE(last.close); // a resize never closes
        EXPECT_EQ(0u, a.flags());
        for (const Rect& r : steps) {
            if (c.edge == DockEdge::Bottom) {
                EXPECT_EQ(738, r.y + r.cy);
            }
            if (c.edge == DockEdge::Right) {
                EXPECT_EQ(994, r.x + r.cx);
            }
        }
    }
}

TEST(PanelSlider, ResizeToTheSameSizeStartsNothing)
{
    SlideAnimation a;
    a.begin(DockEdge::Bottom, kBottomBar, 358, 95);
    run(a, true);
    // None tells the caller to start no timer; flags and rectangle stay as the finished slide left
    // them.
    EXPECT_EQ(SlideAnimation::Timer::None, a.beginResize(kBottomBar, 358, 95, 358, 95));
    EXPECT_EQ(0u, a.flags());
    EXPECT_EQ((Rect{666, 643, 358, 95}), rectOf(a));
}

TEST(PanelSlider, CloseSlidesToNothingAndClosesEvenDuringAShrinkingResize)
{
    SlideAnimation a;
    a.begin(DockEdge::Bottom, kBottomBar, 358, 187);
    run(a, true);
    ASSERT_EQ(SlideAnimation::Timer::Shrink, a.beginResize(kBottomBar, 358, 187, 358, 95));
    a.shrinkTick();
    a.shrinkTick();
    // Two ticks have taken the height from 187 to 167. beginClose() replaces the resizing flag
    // with the closing one, so the shrinking goes on past 95 down to nothing and its last tick
    // asks to close.
    a.beginClose();
    EXPECT_EQ(SlideAnimation::kClosing, a.flags());
    // While closing, further size changes are ignored.
    EXPECT_EQ(SlideAnimation::Timer::None, a.beginResize(kBottomBar, 358, 167, 358, 300));
    SlideAnimation::TickResult last;
    const auto steps = run(a, false, &last);
    EXPECT_TRUE(last.close);
    EXPECT_EQ((Rect{666, 738, 358, 0}), steps.back());
    EXPECT_EQ(17u, steps.size()); // 167 pixels in steps of 10, the last one clamped
    EXPECT_EQ(0u, a.flags());
}

} // namespace nivo
