/*
 * Gives the program its top-level window and turns the messages it receives into calls on a
 * MainWindow object. `run` names and registers the class, creates the window and pumps messages
 * until WM_QUIT. The object's address travels through the last argument of CreateWindowExA to
 * WM_CREATE, which stores it in the window's user data; later messages find the object there and
 * go through `route`. WM_NCDESTROY cuts that link again, so `window_` is valid only between those
 * two messages.
 */
#include "app/main_window.h"

#include "base/code_page.h"
#include "base/handler_scope.h"
#include "base/window_helpers.h"

#include <objbase.h>

namespace nivo {

// Windows refuses to unregister a class that still has a window, so the window must be gone by
// now. A registration that failed or was never tried leaves nothing to undo.
MainWindow::~MainWindow()
{
    if (registered_)
        UnregisterClassA(className_.c_str(), instance_);
}

int MainWindow::run(HINSTANCE instance, int showCommand, HWND parent)
{
    parent_ = parent;
    instance_ = instance;
    // Comes before registerClass and createWindow, which both read the name by default.
    makeClassName();
    // Windows wants DPI awareness declared before the process makes its windows.
    declareDpiAware();
    // The program has no accelerator table.
    if (!registerClass() || !createWindow())
        return 0;
    // `window_` was filled in by WM_CREATE, while createWindow was still running.
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
    return runMessageLoop();
}

// "Halvo_" and a fresh GUID: every copy of the program has its own class, so copies never meet.
void MainWindow::makeClassName()
{
    className_ = "Halvo";
    GUID guid{};
    wchar_t text[40] = {};
    // The count includes the terminator: 38 characters, braces among them, and a null make 39. On
    // failure the name stays plain "Halvo", which can still be registered.
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 39) != 39)
        return;
    className_.appendChar('_');
    className_.append(utf16ToNarrow(std::u16string_view(reinterpret_cast<const char16_t*>(text), 38)));
}

bool MainWindow::registerWindowClass(const char* className, int iconId, int smallIconId, int menuId)
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance_;
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    // A class takes a system colour as its index plus one, so that colour 0 differs from no brush:
    // COLOR_WINDOW is 5 and is passed as 6.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = className;
    if (iconId != 0)
        windowClass.hIcon = LoadIconA(instance_, MAKEINTRESOURCEA(iconId));
    if (smallIconId != 0)
        windowClass.hIconSm = LoadIconA(instance_, MAKEINTRESOURCEA(smallIconId));
    if (menuId != 0)
        windowClass.lpszMenuName = MAKEINTRESOURCEA(menuId);
    registered_ = RegisterClassExA(&windowClass) != 0;
    return registered_;
}

HWND MainWindow::createMainWindow(const char* className, const char* title, HMENU menu)
{
    // Start-up runs inside this call, in WM_CREATE.
    return CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                           parent_, menu, instance_, this);
}

int MainWindow::runMessageLoop()
{
    MSG message{};
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

LRESULT MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Windows reads the structure back after this message, so a size changed in place here takes
    // effect.
    if (message == WM_WINDOWPOSCHANGING)
        enforceMinimumSize(reinterpret_cast<WINDOWPOS*>(lParam));
    return DefWindowProcA(window_, message, wParam, lParam);
}

LRESULT MainWindow::onClose()
{
    // WM_DESTROY and WM_NCDESTROY are handled inside this call, so `window_` is already null when
    // it returns.
    DestroyWindow(window_);
    return 0;
}

// This is what ends runMessageLoop, with 0 as its result; an override has to post the quit message
// too.
LRESULT MainWindow::onDestroy()
{
    PostQuitMessage(0);
    return 0;
}

LRESULT CALLBACK MainWindow::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HandlerScope scope;
    if (message == WM_CREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Set before onCreate because CreateWindowExA has not returned yet and the override may
        // need the handle.
        self->window_ = window;
        return self->onCreate();
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Some messages, WM_NCCREATE among them, arrive before WM_CREATE has stored the object.
    if (self == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    return self->route(message, wParam, lParam);
}

LRESULT MainWindow::route(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        return onDestroy();
    case WM_CLOSE:
        return onClose();
    case WM_COMMAND:
        return onCommand(LOWORD(wParam), wParam, lParam);
    case WM_NCDESTROY: {
        // Runs first because the default handling still needs `window_`.
        LRESULT result = handleMessage(message, wParam, lParam);
        // The handle must not outlive the window.
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        return result;
    }
    default:
        return handleMessage(message, wParam, lParam);
    }
}

} // namespace nivo
