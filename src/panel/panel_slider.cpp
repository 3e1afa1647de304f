/*
 * Computes where the docked panel sits while it slides: begin() or beginResize() sets the
 * rectangle and the target, and each tick moves the extent one step towards that target until it
 * reports finished. Only one dimension is animated, the width at the left and right edges, the
 * height at the top and bottom. No window is touched here; the caller applies the rectangle after
 * each tick.
 */
#include "panel/panel_slider.h"

namespace nivo {

DockEdge chooseDockEdge(const ScreenRect& workArea, std::int32_t screenWidth, std::int32_t screenHeight,
                        const std::function<bool(DockEdge)>& hasAutoHideBar)
{
    // A bar that reserves space shrinks the work area: on a 1920x1080 screen, a work area reaching
    // from 0 to 1040 has top 0, which gives Bottom.
    if (workArea.width() < screenWidth)
        return workArea.left != 0 ? DockEdge::Left : DockEdge::Right;
    if (workArea.height() < screenHeight)
        return workArea.top != 0 ? DockEdge::Top : DockEdge::Bottom;
    // Right is not asked for, as it is the answer anyway when none of these has a bar.
    for (const DockEdge edge : {DockEdge::Bottom, DockEdge::Left, DockEdge::Top}) {
        if (hasAutoHideBar && hasAutoHideBar(edge))
            return edge;
    }
    return DockEdge::Right;
}

void SlideAnimation::begin(DockEdge edge, const ScreenRect& workArea, std::int32_t width, std::int32_t height)
{
    edge_ = edge;
    growStep_ = kStep;
    shrinkStep_ = kStep;
    flags_ = 0;
    switch (edge) {
    case DockEdge::Left:
        x_ = workArea.left, y_ = workArea.bottom - height, cx_ = 0, cy_ = height, target_ = width;
        break;
    case DockEdge::Right:
        x_ = workArea.right, y_ = workArea.bottom - height, cx_ = 0, cy_ = height, target_ = width;
        break;
    case DockEdge::Top:
        x_ = workArea.right - width, y_ = workArea.top, cx_ = width, cy_ = 0, target_ = height;
        break;
    case DockEdge::Bottom:
        x_ = workArea.right - width, y_ = workArea.bottom, cx_ = width, cy_ = 0, target_ = height;
        break;
    }
}

void SlideAnimation::moveFarSide(std::int32_t delta)
{
    if (edge_ == DockEdge::Right)
        x_ += delta;
    else if (edge_ == DockEdge::Bottom)
        y_ += delta;
}

SlideAnimation::TickResult SlideAnimation::growTick()
{
    extent() += growStep_;
    moveFarSide(-growStep_);
    TickResult result;
    // From 95 with target 98 the step gives 105; the excess of 7 comes off the extent, and x or y
    // moves back by 7, so the side at the screen edge stays put.
    if (extent() > target_) {
        const std::int32_t excess = extent() - target_;
        extent() = target_;
        moveFarSide(excess);
        result.finished = true;
    }
    // An extent that reaches the target exactly finishes at the next tick, which adds nothing.
    return result;
}

SlideAnimation::TickResult SlideAnimation::shrinkTick()
{
    const std::int32_t before = extent();
    extent() -= shrinkStep_;
    moveFarSide(shrinkStep_);
    TickResult result;
    // From 25 with target 20 at the right edge, the step gives 15 and x has moved by +10;
    // restoring the extent to 20 moves x by -5.
    if (extent() <= target_) {
        extent() = target_;
        // The right or bottom side stays where it was before this tick.
        moveFarSide(before - shrinkStep_ - target_);
        result.finished = true;
        result.close = (flags_ & kResizing) == 0;
        flags_ &= ~(kResizing | kClosing);
    }
    return result;
}

void SlideAnimation::beginClose()
{
    flags_ |= kClosing;
    // Without kResizing, the last tick of a shrink already running reports close.
    flags_ &= ~kResizing;
    target_ = 0;
}

SlideAnimation::Timer SlideAnimation::beginResize(const ScreenRect& workArea, std::int32_t currentWidth,
                                                  std::int32_t currentHeight, std::int32_t width,
                                                  std::int32_t height)
{
    if (closing())
        return Timer::None;
    switch (edge_) {
    // The other dimension takes its new value at once; only the extent starts from the current
    // size.
    case DockEdge::Left:
        x_ = workArea.left, y_ = workArea.bottom - height, cx_ = currentWidth, cy_ = height, target_ = width;
        break;
    case DockEdge::Right:
        x_ = workArea.right - currentWidth, y_ = workArea.bottom - height, cx_ = currentWidth, cy_ = height;
        target_ = width;
        break;
    case DockEdge::Top:
        x_ = workArea.right - width, y_ = workArea.top, cx_ = width, cy_ = currentHeight, target_ = height;
        break;
    case DockEdge::Bottom:
        x_ = workArea.right - width, y_ = workArea.bottom - currentHeight, cx_ = width, cy_ = currentHeight;
        target_ = height;
        break;
    }
    if (extent() < target_)
        return Timer::Grow;
    if (extent() > target_) {
        flags_ |= kResizing;
        return Timer::Shrink;
    }
    return Timer::None;
}

} // namespace nivo
