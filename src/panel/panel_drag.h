#pragma once
// PanelDrag: moves the panel window while the move handle is held. The mouse is captured for the panel
// window, whose moves move it; the browser's document window is subclassed too, for the moves it still
// sees and the mouse leaving it. A button release or the leave notice ends the drag. Windows only.
#include "base/dynamic_library.h"
#include "base/window_subclass.h"

#include <windows.h>

#include <cstdint>

namespace nivo {

class PanelDrag {
public:
    static constexpr UINT kLeaveTimerMilliseconds = 100;

    PanelDrag();
    ~PanelDrag() { stop(); }
    PanelDrag(const PanelDrag&) = delete;
    PanelDrag& operator=(const PanelDrag&) = delete;

    // Starts dragging `panel` from the cursor's position; `document` is the browser's document window.
    void start(HWND panel, HWND document);
    void stop();
    // The panel window's own messages: the drag captures the mouse for the panel, so while it runs
    // the moves and the release arrive there rather than at the document window.
    void onPanelMessage(UINT message, LPARAM lParam);
    bool dragging() const { return dragging_; }
    HWND subclassedWindow() const { return subclass_.window(); }

    // Without TrackMouseEvent (old systems) the leave notice comes from a polling timer; tests use it.
    void setTrackMouseEventForTest(bool available) { trackMouseEventUsable_ = available; }

private:
    static int onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                         void* self);
    static void CALLBACK leaveTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
    void moveBy(LPARAM position); // a move at `position`, in the client area the start was taken in
    void restore();
    void trackLeave();

    HWND panel_ = nullptr;
    WindowSubclass<subclass_tag::kBrowserContentDrag> subclass_;
    POINT start_{0, 0};
    bool dragging_ = false;
    bool leaveTimer_ = false;
    RECT leaveRect_{0, 0, 0, 0};
    DynamicLibrary user32_;
    bool trackMouseEventUsable_ = true;
};

} // namespace nivo
