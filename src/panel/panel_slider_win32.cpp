/*
 * Runs the slide animation on a real window: each timer message advances SlideAnimation by one
 * tick, and place() copies the resulting rectangle to the window. A finished slide-out posts
 * WM_CLOSE, forgets the window and sets the event a waiting slideOut() needs. That wait has to
 * keep dispatching messages, because the ticks themselves arrive as messages.
 */
#include "panel/panel_slider_win32.h"

#include <shellapi.h>

namespace nivo {

PanelSlider::PanelSlider()
{
    growDone_.create(true, false);
    shrinkDone_.create(true, false);
}

ScreenRect PanelSlider::workArea()
{
    // The full primary screen remains as the work area if the query fails.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    return {area.left, area.top, area.right, area.bottom};
}

DockEdge PanelSlider::chooseEdge()
{
    return chooseDockEdge(workArea(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                          [](DockEdge edge) {
                              // An auto-hide bar reserves no work area, so the shell is asked
                              // about each edge.
                              APPBARDATA bar{};
                              bar.cbSize = sizeof bar;
                              bar.uEdge = edge == DockEdge::Bottom ? ABE_BOTTOM
                                          : edge == DockEdge::Left ? ABE_LEFT
                                          : edge == DockEdge::Top  ? ABE_TOP
                                                                   : ABE_RIGHT;
                              return SHAppBarMessage(ABM_GETAUTOHIDEBAR, &bar) != 0;
                          });
}

void PanelSlider::place(UINT flags, HWND after)
{
    SetWindowPos(window_, after, animation_.x(), animation_.y(), animation_.cx(), animation_.cy(), flags);
}

bool PanelSlider::startTimer(SlideAnimation::Timer timer)
{
    // One timer for both directions: starting one replaces the other.
    if (!window_ || SetTimer(window_, timerId(), kTickMilliseconds, nullptr) == 0)
        return false;
    running_ = timer;
    return true;
}

void PanelSlider::stopTimer()
{
    if (window_)
        KillTimer(window_, timerId());
    running_ = SlideAnimation::Timer::None;
}

void PanelSlider::slideIn(HWND window)
{
    // The animation holds the state of one window, so a visible one slides out before begin()
    // overwrites it.
    if (window_)
        slideOut(true);
    if (!window)
        return;
    window_ = window;
    // The window's present size becomes the target, so it must have its content size before it
    // slides in.
    RECT rect{};
    GetWindowRect(window, &rect);
    animation_.begin(chooseEdge(), workArea(), rect.right - rect.left, rect.bottom - rect.top);
    place(SWP_SHOWWINDOW | SWP_NOACTIVATE, HWND_TOPMOST);
    growDone_.reset();
    startTimer(SlideAnimation::Timer::Grow);
}

void PanelSlider::slideOut(bool wait)
{
    if (!window_ || !IsWindowVisible(window_))
        return;
    animation_.beginClose();
    shrinkDone_.reset();
    // Waits only when the timer started, as the slide cannot finish without ticks.
    if (startTimer(SlideAnimation::Timer::Shrink) && wait)
        waitPumping(shrinkDone_, -1);
}

void PanelSlider::slideResize(std::int32_t width, std::int32_t height)
{
    if (!window_ || animation_.closing())
        return;
    RECT rect{};
    GetWindowRect(window_, &rect);
    const auto timer =
        animation_.beginResize(workArea(), rect.right - rect.left, rect.bottom - rect.top, width, height);
    // Needed even when no timer starts, because beginResize() may already have changed the
    // dimension that is not animated.
    place(SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
    if (timer != SlideAnimation::Timer::None)
        startTimer(timer);
}

bool PanelSlider::onTimer(HWND window, UINT_PTR id)
{
    // The id is this object's address; other timers are left to the caller.
    if (id != timerId() || window != window_)
        return false;
    if (running_ == SlideAnimation::Timer::Grow) {
        const auto result = animation_.growTick();
        place(SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
        if (result.finished) {
            stopTimer();
            growDone_.set();
        }
    } else if (running_ == SlideAnimation::Timer::Shrink) {
        const auto result = animation_.shrinkTick();
        place(SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
        if (result.finished) {
            stopTimer();
            // A finished resize keeps the window. After a close, window_ is cleared before the
            // posted WM_CLOSE is handled, so windowDestroyed() no longer matches that window and
            // the event is set here.
            if (result.close) {
                PostMessageA(window_, WM_CLOSE, 0, 0);
                window_ = nullptr;
                shrinkDone_.set();
            }
        }
    }
    return true;
}

void PanelSlider::windowDestroyed(HWND window)
{
    if (!window || window != window_)
        return;
    // Destroyed by another way than the slide (Close command, exit): a waiting slideOut must end.
    stopTimer();
    window_ = nullptr;
    animation_ = SlideAnimation();
    growDone_.set();
    shrinkDone_.set();
}

} // namespace nivo
