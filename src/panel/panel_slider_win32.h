#pragma once
// PanelSlider: slides the docked panel in and out of the taskbar's screen edge and animates its size
// changes, on one 10-ms timer of the panel window. Windows only.
#include "base/sync.h"
#include "panel/panel_slider.h"

#include <windows.h>

namespace nivo {

class PanelSlider {
public:
    static constexpr UINT kTickMilliseconds = 10;

    PanelSlider();
    PanelSlider(const PanelSlider&) = delete;
    PanelSlider& operator=(const PanelSlider&) = delete;

    // Shows `window` growing out of the edge; a window still held first slides out (waiting).
    void slideIn(HWND window);
    // Slides the held window out and closes it; `wait` dispatches messages until it is closed.
    void slideOut(bool wait);
    void slideResize(std::int32_t width, std::int32_t height);
    // The panel window's WM_TIMER; true when it was the slider's timer.
    bool onTimer(HWND window, UINT_PTR id);
    // The panel window is being destroyed: forget it and release anyone waiting for it.
    void windowDestroyed(HWND window);

    HWND window() const { return window_; }
    const SlideAnimation& animation() const { return animation_; }
    UINT_PTR timerId() const { return reinterpret_cast<UINT_PTR>(this); }

private:
    static ScreenRect workArea();
    static DockEdge chooseEdge();
    bool startTimer(SlideAnimation::Timer timer);
    void stopTimer();
    void place(UINT flags, HWND after = nullptr);

    HWND window_ = nullptr;
    SlideAnimation animation_;
    SlideAnimation::Timer running_ = SlideAnimation::Timer::None;
    Event growDone_;
    Event shrinkDone_;
};

} // namespace nivo
