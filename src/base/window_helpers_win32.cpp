/*
 * Wraps window-system calls that need preparation or a fallback. Functions that a system may lack
 * are looked up by name at run time, so their absence skips the call or selects an older one.
 * Foreground switching borrows a system-wide setting and another thread's input state, and gives
 * both back before its last attempt to switch.
 */
#include "base/window_helpers.h"

#include "base/window_rules.h"

#include <commctrl.h>

namespace nivo {

int showMessage(HWND owner, UINT style, const char* caption, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String text = formatMessageText(format, args);
    va_end(args);
    // MB_OK is itself 0, so a caller passing MB_OK alone also gets the exclamation icon.
    if (style == 0)
        style = MB_ICONEXCLAMATION | MB_OK;
    return MessageBoxA(owner, text.c_str(), caption, style);
}

void bringToFront(HWND window)
{
    // Read before the timeout is set to zero below, because the restore at the end writes this
    // value back.
    DWORD lockTimeout = 0;
    if (!SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &lockTimeout, 0))
        lockTimeout = 200000; // the system's default
    DWORD thisThread = GetCurrentThreadId();
    // Without a foreground window the thread id is 0, and a thread cannot attach to itself; both
    // cases skip the attachment.
    DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    // Sharing the foreground thread's input state lets this thread take the foreground.
    bool attached = foregroundThread != 0 && foregroundThread != thisThread &&
                    AttachThreadInput(thisThread, foregroundThread, TRUE);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    BringWindowToTop(window);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (!SetForegroundWindow(window)) {
        // A key press counts as user input, which the system requires before it hands over the
        // foreground.
        for (int i = 0; i < 2; ++i) {
            keybd_event(VK_MENU, 0, KEYEVENTF_EXTENDEDKEY, 0);
            // Each press is paired with a release, so Alt is not left held down.
            keybd_event(VK_MENU, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
        }
        SetForegroundWindow(window);
    }
    SetActiveWindow(window);
    // The setting's value travels in the pointer argument.
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                          reinterpret_cast<void*>(static_cast<UINT_PTR>(lockTimeout)), 0);
    // Undone only if attaching succeeded; otherwise the two threads would go on sharing input
    // state.
    if (attached)
        AttachThreadInput(thisThread, foregroundThread, FALSE);

    using SwitchToThisWindowFunction = void(WINAPI*)(HWND, BOOL);
    DynamicLibrary user32("User32.dll");
    if (auto switchTo = user32.function<SwitchToThisWindowFunction>("SwitchToThisWindow"))
        switchTo(window, TRUE);
}

void declareDpiAware()
{
    using SetProcessDpiAwareFunction = BOOL(WINAPI*)();
    DynamicLibrary user32("user32.dll");
    if (auto setAware = user32.function<SetProcessDpiAwareFunction>("SetProcessDPIAware"))
        setAware();
}

void initCommonControls(DynamicLibrary& commonControls)
{
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    // A library the caller has already loaded is reused.
    if (!commonControls.loaded())
        commonControls.load("comctl32.dll");
    auto initEx = commonControls.function<InitFunction>("InitCommonControlsEx");
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), 0x7FFF};
    // The older call covers both a missing function and one that reports failure.
    if (initEx == nullptr || !initEx(&classes))
        InitCommonControls();
}

} // namespace nivo
