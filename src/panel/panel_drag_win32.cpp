#include "panel/panel_drag.h"

namespace nivo {

namespace {

using TrackMouseEventFunction = BOOL(WINAPI*)(LPTRACKMOUSEEVENT);

} // namespace

PanelDrag::PanelDrag()
{
    user32_.load("user32.dll");
}

void PanelDrag::start(HWND panel, HWND document)
{
    if (!panel || !document)
        return;
    // A window that already carries the subclass is left as it is.
    if (subclass_.window() != document && subclass_.install(document, &PanelDrag::onMessage, this) != 1)
        return;
    panel_ = panel;
    if (!dragging_) {
        GetCursorPos(&start_);
        ScreenToClient(panel, &start_);
        dragging_ = true;
        SetCapture(panel);
    }
    trackLeave();
}

void PanelDrag::trackLeave()
{
    HWND document = subclass_.window();
    auto track =
        trackMouseEventUsable_ ? user32_.function<TrackMouseEventFunction>("TrackMouseEvent") : nullptr;
    if (track) {
        TRACKMOUSEEVENT request{sizeof(TRACKMOUSEEVENT), TME_LEAVE, document, HOVER_DEFAULT};
        if (track(&request))
            return;
    }
    // Polling fallback: the first tick with the cursor outside the window (or over another) ends it.
    GetWindowRect(document, &leaveRect_);
    leaveTimer_ = SetTimer(document, reinterpret_cast<UINT_PTR>(this), kLeaveTimerMilliseconds,
                           &PanelDrag::leaveTimer) != 0;
}

void CALLBACK PanelDrag::leaveTimer(HWND window, UINT, UINT_PTR id, DWORD)
{
    // The timer's id is the drag; the drag kills the timer before it goes.
    auto* drag = reinterpret_cast<PanelDrag*>(id);
    POINT cursor{};
    GetCursorPos(&cursor);
    if (PtInRect(&drag->leaveRect_, cursor) && WindowFromPoint(cursor) == window)
        return;
    KillTimer(window, id);
    drag->leaveTimer_ = false;
    PostMessageA(window, WM_MOUSELEAVE, 0, 0);
}

void PanelDrag::restore()
{
    if (leaveTimer_) {
        KillTimer(subclass_.window(), reinterpret_cast<UINT_PTR>(this));
        leaveTimer_ = false;
    }
    subclass_.release();
}

void PanelDrag::stop()
{
    if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
    }
    restore();
}

void PanelDrag::moveBy(LPARAM position)
{
    if (!dragging_)
        return;
    const int x = static_cast<short>(LOWORD(position));
    const int y = static_cast<short>(HIWORD(position));
    RECT rect{};
    GetWindowRect(panel_, &rect);
    SetWindowPos(panel_, nullptr, rect.left + x - start_.x, rect.top + y - start_.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

void PanelDrag::onPanelMessage(UINT message, LPARAM lParam)
{
    if (message == WM_MOUSEMOVE)
        moveBy(lParam);
    else if (message == WM_LBUTTONUP)
        stop();
}

int PanelDrag::onMessage(HWND, UINT message, WPARAM, LPARAM lParam, LRESULT*, void* self)
{
    auto* drag = static_cast<PanelDrag*>(self);
    if (message == WM_MOUSEMOVE)
        drag->moveBy(lParam);
    else if (message == WM_LBUTTONUP || message == WM_MOUSELEAVE)
        drag->stop();
    return 0; // every message goes on to the window's own procedure
}

} // namespace nivo
