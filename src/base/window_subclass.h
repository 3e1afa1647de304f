#pragma once
// WindowSubclass: puts a callback in front of an existing window's procedure. Each use has a fixed
// tag; the subclass stores itself as the window property "_C_SubClassing_Property_%08X" of its tag,
// so a window carries at most one subclass per tag while subclasses of different tags chain.
// Windows only.
#include <windows.h>

#include <cstdint>

namespace nivo {

// Tags of the program's subclasses.
namespace subclass_tag {
inline constexpr std::uint32_t kTrayIconOwner = 0x7368656C;
inline constexpr std::uint32_t kReportList = 0x6C697331;
inline constexpr std::uint32_t kUpdateWindow = 0x61757570;
inline constexpr std::uint32_t kBrowserContentDrag = 0x69657375;
inline constexpr std::uint32_t kBrowserHost = 0x6F6C6563;
inline constexpr std::uint32_t kReportDivider = 0x64697669;
inline constexpr std::uint32_t kReportLabel = 0x73746178;
} // namespace subclass_tag

// Returns 1 when it handled the message and stored the result; 0 passes the message on.
using SubclassCallback = int (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                                 void* userData);

class WindowSubclassBase {
public:
    ~WindowSubclassBase() { release(); }
    WindowSubclassBase(const WindowSubclassBase&) = delete;
    WindowSubclassBase& operator=(const WindowSubclassBase&) = delete;

    // 1, or 0 when the window already carries a subclass of this tag (that one stays in place).
    int install(HWND window, SubclassCallback callback, void* userData);
    // Restores the previous procedure. Subclasses of one window are released in reverse order of
    // installation, or a later one is cut out of the chain.
    void release();
    bool installed() const { return previous_ != nullptr; }
    HWND window() const { return window_; }

protected:
    WindowSubclassBase(std::uint32_t tag, WNDPROC procedure) : tag_(tag), procedure_(procedure) {}
    static LRESULT dispatch(std::uint32_t tag, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    WNDPROC previous_ = nullptr;
    void* userData_ = nullptr;
    SubclassCallback callback_ = nullptr;
    HWND window_ = nullptr;
    std::uint32_t tag_;
    WNDPROC procedure_;
};

// One window procedure per tag: when subclasses chain on a window, each level finds its own record
// by the tag its procedure was made for.
template <std::uint32_t Tag> class WindowSubclass : public WindowSubclassBase {
public:
    WindowSubclass() : WindowSubclassBase(Tag, &procedure) {}

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        return dispatch(Tag, window, message, wParam, lParam);
    }
};

} // namespace nivo
