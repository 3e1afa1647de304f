#include "panel/panel_window.h"

#include "base/handler_scope.h"
#include "base/handles_win32.h"
#include "base/window_helpers.h"
#include "resource.h"

#include <optional>

namespace nivo {

PanelWindow::PanelWindow(TrafficModel& model, PanelCapture& capture, PanelApplication& application)
    : model_(model), capture_(capture), application_(application),
      refresh_(model, &capture.hiddenItems(), templates_), external_(model, &capture.hiddenItems(), *this),
      document_(browser_, model)
{
}

PanelWindow::~PanelWindow()
{
    closePanel();
}

HWND PanelWindow::createWindow()
{
    if (window_)
        return window_;
    CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PANEL), nullptr,
                       &PanelWindow::dialogProcedure, reinterpret_cast<LPARAM>(this));
    // The creation handler destroys the window when the browser or the first page fails; window_ is
    // cleared then.
    return window_;
}

INT_PTR CALLBACK PanelWindow::dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HandlerScope scope;
    if (message == WM_INITDIALOG) {
        auto* panel = reinterpret_cast<PanelWindow*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
        panel->window_ = window;
        if (!panel->onCreate(window))
            DestroyWindow(window);
        return FALSE;
    }
    auto* panel = reinterpret_cast<PanelWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!panel || panel->window_ != window)
        return FALSE;
    return panel->handle(message, wParam, lParam);
}

bool PanelWindow::onCreate(HWND window)
{
    refresh_.clearSignature();
    if (!browser_.createBrowser(window, &PanelWindow::lookupName, &PanelWindow::invoke, this))
        return false;
    // The first document comes from a navigation that is waited for while messages are dispatched.
    // That wait must not happen inside the refresh, which holds the model's shared lock.
    writingPage_ = true;
    const bool prepared = browser_.prepareDocument();
    writingPage_ = false;
    return prepared && refresh(true);
}

INT_PTR PanelWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        return slider_.onTimer(window_, wParam) ? TRUE : FALSE;
    case kPageCall:
        external_.invoke(static_cast<std::int32_t>(wParam & ~kHasArgument),
                         (wParam & kHasArgument) != 0
                             ? std::optional<std::int32_t>(static_cast<std::int32_t>(lParam))
                             : std::nullopt);
        return TRUE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        drag_.onPanelMessage(message, lParam);
        return FALSE;
    case WM_CLOSE:
        DestroyWindow(window_);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDCLOSE) {
            DestroyWindow(window_);
            return TRUE;
        }
        return FALSE;
    case WM_ERASEBKGND:
        // The browser covers the client area.
        SetWindowLongPtrA(window_, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_DESTROY:
        onDestroy();
        return FALSE;
    case WM_NCDESTROY:
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        return FALSE;
    default:
        (void)lParam;
        return FALSE;
    }
}

void PanelWindow::onDestroy()
{
    drag_.stop();
    slider_.windowDestroyed(window_);
    // Every destruction collapses all adapters, so the panel always reopens collapsed.
    capture_.collapseAll();
    browser_.closeBrowser();
    refresh_.clearSignature();
}

void PanelWindow::showPanel(int show)
{
    if (show) {
        if (docked()) {
            slider_.slideOut(true);
            slider_.slideIn(createWindow());
            return;
        }
        if (window_ || !createWindow())
            return;
        std::int32_t x = 0;
        std::int32_t y = 0;
        application_.panelPosition(x, y);
        SetWindowPos(window_, HWND_TOPMOST, x, y, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOSIZE);
        return;
    }
    if (docked()) {
        slider_.slideOut(true);
        return;
    }
    if (!window_)
        return;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (GetWindowPlacement(window_, &placement))
        application_.setPanelPosition(placement.rcNormalPosition.left, placement.rcNormalPosition.top);
    DestroyWindow(window_);
}

void PanelWindow::closePanel()
{
    if (window_)
        DestroyWindow(window_);
}

void PanelWindow::resizePanel(int width, int height)
{
    if (docked()) {
        slider_.slideResize(width, height);
        return;
    }
    if (window_)
        SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool PanelWindow::refresh(bool force)
{
    // Making or writing the page may wait for the control while messages are dispatched. A refresh
    // dispatched then would rebuild the page from inside that wait, under the model's shared lock;
    // it is left out, the sampler asks again a second later.
    if (writingPage_)
        return true;
    writingPage_ = true;
    const bool done = refresh_.refreshPanel(force, application_.flags(), document_, *this);
    writingPage_ = false;
    return done;
}

void PanelWindow::postRefresh()
{
    // Any thread: only the window handle is read, and a refresh that arrives late finds no browser.
    if (window_)
        application_.postRefresh();
}

void PanelWindow::setControlRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    browser_.setControlRect(left, top, right, bottom);
}

void PanelWindow::sizeHiddenWindow(std::int32_t width, std::int32_t height)
{
    if (window_)
        SetWindowPos(window_, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
}

void PanelWindow::toggleExpand(std::uint32_t index)
{
    // The capture manager refreshes the panel through its notifier.
    capture_.toggleExpand(index);
}

bool PanelWindow::askYesNo(const char* text)
{
    return showMessage(window_, MB_YESNO | MB_ICONQUESTION, application_.title(), "%s", text) == IDYES;
}

void PanelWindow::showWarning(const char* text)
{
    showMessage(window_, 0, application_.title(), "%s", text);
}

void PanelWindow::postCall(std::int32_t id, std::optional<std::int32_t> argument)
{
    // Without a panel window there is no page whose handler could still be running.
    if (!window_) {
        external_.invoke(id, argument);
        return;
    }
    const WPARAM call = static_cast<WPARAM>(id) | (argument ? kHasArgument : 0);
    PostMessageA(window_, kPageCall, call, argument ? static_cast<LPARAM>(*argument) : 0);
}

void PanelWindow::startDrag()
{
    drag_.start(window_, browser_.documentWindow());
}

bool PanelWindow::lookupName(const wchar_t* name, DISPID& id)
{
    std::int32_t found = 0;
    if (!name || !PanelExternal::lookupName(reinterpret_cast<const char16_t*>(name), found))
        return false;
    id = found;
    return true;
}

bool PanelWindow::invoke(DISPID id, DISPPARAMS* arguments, void* user)
{
    auto* panel = static_cast<PanelWindow*>(user);
    std::optional<std::int32_t> first;
    if (arguments && arguments->cArgs > 0 && arguments->rgvarg) {
        // Arguments arrive last to first.
        Variant value;
        if (SUCCEEDED(VariantChangeType(value.get(), &arguments->rgvarg[arguments->cArgs - 1], 0, VT_I4)))
            first = value.value().lVal;
    }
    return panel && panel->external_.call(id, first);
}

} // namespace nivo
