#pragma once
// ControlSubclass: a callback placed in front of an existing window's procedure. Its record is kept in a
// window property named "_C_SubClassing_Property_%08X" after the use's tag, so a tag can be installed
// once per window, and subclasses of different tags chain (each procedure finds its own record).
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace nivo {

template <std::uint32_t Tag>
class ControlSubclass {
public:
    // True when the callback handled the message and stored its result.
    using Callback = bool (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              void* userData);

    ControlSubclass() = default;
    ~ControlSubclass() { release(); }
    ControlSubclass(const ControlSubclass&) = delete;
    ControlSubclass& operator=(const ControlSubclass&) = delete;

    // False when this tag is already on the window.
    bool install(HWND window, Callback callback, void* userData)
    {
        const PropertyName name;
        if (!window || previous_ || GetPropA(window, name.text))
            return false;
        window_ = window;
        callback_ = callback;
        userData_ = userData;
        // The property goes first, so that no message reaches the procedure without it.
        SetPropA(window, name.text, this);
        previous_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlSubclass::procedure)));
        if (previous_)
            return true;
        RemovePropA(window, name.text);
        window_ = nullptr;
        return false;
    }

    void release()
    {
        if (!previous_)
            return;
        if (IsWindow(window_)) {
            SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
            RemovePropA(window_, PropertyName().text);
        }
        previous_ = nullptr;
        window_ = nullptr;
    }

private:
    struct PropertyName {
        PropertyName() { std::snprintf(text, sizeof text, "_C_SubClassing_Property_%08X", static_cast<unsigned>(Tag)); }
        char text[40];
    };

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<ControlSubclass*>(GetPropA(window, PropertyName().text));
        if (!self)
            return 0;
        LRESULT result = 0;
        if (self->callback_(window, message, wParam, lParam, result, self->userData_))
            return result;
        const WNDPROC previous = self->previous_;
        if (message == WM_NCDESTROY)
            self->release();  // the window is going: nothing may call this record afterwards
        return CallWindowProcA(previous, window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    WNDPROC previous_ = nullptr;
    Callback callback_ = nullptr;
    void* userData_ = nullptr;
};

}  // namespace nivo
