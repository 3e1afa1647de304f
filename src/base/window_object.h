#pragma once
// WindowObject: the state shared by the program's window classes (the main window and the dialogs).
// Windows only.
#include "base/dynamic_library.h"
#include "base/handles_win32.h"

#include <windows.h>

#include <cstdint>

namespace nivo {

class WindowObject {
public:
    // Behaviour flags.
    static constexpr std::uint32_t kModeless = 1;      // destroyed, not ended, on close
    static constexpr std::uint32_t kDeleteOnClose = 2; // the object deletes itself when its window closes

    WindowObject() = default;
    virtual ~WindowObject() = default;
    WindowObject(const WindowObject&) = delete;
    WindowObject& operator=(const WindowObject&) = delete;

    HWND window() const { return window_; }
    HINSTANCE instance() const { return instance_; }

    // The smallest size the user may drag the window to; -1 for no limit.
    void setMinimumTrackingSize(int width, int height)
    {
        minimumWidth_ = width;
        minimumHeight_ = height;
    }

protected:
    // Raises a size below the minimum tracking size in a WM_WINDOWPOSCHANGING request; true when the
    // request was one that sizes the window.
    bool enforceMinimumSize(WINDOWPOS* position) const
    {
        if (position == nullptr || (position->flags & SWP_NOSIZE) != 0)
            return false;
        if (minimumWidth_ >= 0 && position->cx < minimumWidth_)
            position->cx = minimumWidth_;
        if (minimumHeight_ >= 0 && position->cy < minimumHeight_)
            position->cy = minimumHeight_;
        return true;
    }

    void destroyIcons()
    {
        smallIcon_.reset();
        largeIcon_.reset();
    }

    HWND window_ = nullptr;
    HINSTANCE instance_ = nullptr;
    DynamicLibrary library_; // a system library the derived class binds at run time
    IconHandle smallIcon_;
    IconHandle largeIcon_;
    std::uint32_t flags_ = 0;
    int minimumWidth_ = -1;
    int minimumHeight_ = -1;
};

} // namespace nivo
