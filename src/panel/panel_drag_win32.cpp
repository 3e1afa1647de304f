#include "panel/panel_drag.h"

#include <cstdio>

namespace nivo {

namespace {

using TrackMouseEventFunction = BOOL(WINAPI*)(LPTRACKMOUSEEVENT);

PanelDrag* dragOf(HWND window)
{
    char name[40];
    PanelDrag::propertyName(name);
    return static_cast<PanelDrag*>(GetPropA(window, name));
}

}  // namespace

PanelDrag::PanelDrag()
{
    user32_.load("user32.dll");
}

void PanelDrag::propertyName(char (&name)[40])
{
    std::snprintf(name, sizeof name, "_C_SubClassing_Property_%08X", static_cast<unsigned>(kSubclassTag));
}

bool PanelDrag::subclass(HWND document)
{
    char name[40];
    propertyName(name);
    if (GetPropA(document, name))
        return document == document_;  // already subclassed; left as it is
    if (!SetPropA(document, name, this))
        return false;
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(document, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PanelDrag::procedure)));
    if (!previous_) {
        RemovePropA(document, name);
        return false;
    }
    document_ = document;
    return true;
}

void PanelDrag::restore()
{
    if (!document_)
        return;
    if (leaveTimer_) {
        KillTimer(document_, reinterpret_cast<UINT_PTR>(this));
        leaveTimer_ = false;
    }
    SetWindowLongPtrA(document_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    char name[40];
    propertyName(name);
    RemovePropA(document_, name);
    document_ = nullptr;
    previous_ = nullptr;
}

void PanelDrag::start(HWND panel, HWND document)
{
    if (!panel || !document || !subclass(document))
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
    auto track = trackMouseEventUsable_ ? user32_.function<TrackMouseEventFunction>("TrackMouseEvent") : nullptr;
    if (track) {
        TRACKMOUSEEVENT request{sizeof(TRACKMOUSEEVENT), TME_LEAVE, document_, HOVER_DEFAULT};
        if (track(&request))
            return;
    }
    // Polling fallback: the first tick with the cursor outside the window (or over another) ends it.
    GetWindowRect(document_, &leaveRect_);
    leaveTimer_ = SetTimer(document_, reinterpret_cast<UINT_PTR>(this), kLeaveTimerMilliseconds, &PanelDrag::leaveTimer) != 0;
}

void CALLBACK PanelDrag::leaveTimer(HWND window, UINT, UINT_PTR id, DWORD)
{
    PanelDrag* drag = dragOf(window);
    if (!drag || id != reinterpret_cast<UINT_PTR>(drag))
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    if (PtInRect(&drag->leaveRect_, cursor) && WindowFromPoint(cursor) == window)
        return;
    KillTimer(window, id);
    drag->leaveTimer_ = false;
    PostMessageA(window, WM_MOUSELEAVE, 0, 0);
}

void PanelDrag::stop()
{
    if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
    }
    restore();
}

LRESULT CALLBACK PanelDrag::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    PanelDrag* drag = dragOf(window);
    if (!drag)
        return DefWindowProcA(window, message, wParam, lParam);
    // Kept before a stop restores the previous procedure.
    const WNDPROC previous = drag->previous_;
    if (message == WM_MOUSEMOVE && drag->dragging_) {
        const int x = static_cast<short>(LOWORD(lParam));
        const int y = static_cast<short>(HIWORD(lParam));
        RECT rect{};
        GetWindowRect(drag->panel_, &rect);
        SetWindowPos(drag->panel_, nullptr, rect.left + x - drag->start_.x, rect.top + y - drag->start_.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
    } else if (message == WM_LBUTTONUP || message == WM_MOUSELEAVE) {
        drag->stop();
    }
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

}  // namespace nivo
