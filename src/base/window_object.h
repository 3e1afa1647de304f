#pragma once
// WindowObject: the state shared by the program's window classes (the main window and the dialogs).
// Windows only.
#include "base/dynamic_library.h"

#include <windows.h>

#include <cstdint>

namespace nivo {

class WindowObject {
public:
    // Behaviour flags.
    static constexpr std::uint32_t kModeless = 1;      // destroyed, not ended, on close
    static constexpr std::uint32_t kDeleteOnClose = 2; // the object deletes itself when its window closes

    WindowObject() = default;
    virtual ~WindowObject() { destroyIcons(); }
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
    // Raises a size below the minimum tracking size in a WM_WINDOWPOSCHANGING request; 1 when the
    // request was one that sizes the window.
    int enforceMinimumSize(WINDOWPOS* position) const
    {
        if (position == nullptr || (position->flags & SWP_NOSIZE) != 0)
            return 0;
        if (minimumWidth_ >= 0 && position->cx < minimumWidth_)
            position->cx = minimumWidth_;
        if (minimumHeight_ >= 0 && position->cy < minimumHeight_)
            position->cy = minimumHeight_;
        return 1;
    }

    void destroyIcons()
    {
        if (smallIcon_ != nullptr)
            DestroyIcon(smallIcon_);
        if (largeIcon_ != nullptr)
            DestroyIcon(largeIcon_);
        smallIcon_ = nullptr;
        largeIcon_ = nullptr;
    }

    HWND window_ = nullptr;
    HINSTANCE instance_ = nullptr;
    DynamicLibrary library_; // a system library the derived class binds at run time
    HICON smallIcon_ = nullptr;
    HICON largeIcon_ = nullptr;
    std::uint32_t flags_ = 0;
    int minimumWidth_ = -1;
    int minimumHeight_ = -1;
};

} // namespace nivo
