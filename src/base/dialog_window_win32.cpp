/*
 * Creates dialogs from resource templates, modal or modeless, and ties each window to its
 * DialogWindow object. The object's address travels as the creation parameter, and WM_INITDIALOG
 * stores it in the window's user data. From then on dialogProcedure finds the object there and
 * route hands each message to a virtual operation. The default handlers for cancel and close
 * commands end in close, which asks canClose, ends the window and may delete the object.
 */
#include "base/dialog_window.h"

#include "base/dialog_font.h"
#include "base/module.h"
#include "base/window_helpers.h"
#include "base/window_rules.h"

#include <vector>

namespace nivo {

namespace {

// The template with the system's dialog font, or empty when it is to be used as stored (both of the
// program's dialogs use "Simsun", which stays).
std::vector<unsigned char> adjustedTemplate(HINSTANCE instance, int templateId)
{
    ResourceData resource = findResource(instance, RT_DIALOG, resourceId(templateId), 0);
    if (resource.data == nullptr)
        return {};
    return adjustDialogFont(resource.data, resource.size, false);
}

} // namespace

// Virtual calls made from here reach DialogWindow's own versions, not those of a derived class,
// whose part is already gone. So canClose agrees and the window is closed. A derived class that
// needs its own handlers during closing must call close earlier.
DialogWindow::~DialogWindow()
{
    flags_ &= ~kDeleteOnClose; // the object is already being deleted
    close(0);
}

// Runs before the dialog is created, because a template's common controls need their window
// classes registered by then.
void DialogWindow::prepare(HINSTANCE instance, std::uint32_t flags)
{
    instance_ = instance;
    flags_ = flags;
    declareDpiAware();
    initCommonControls(commonControls_);
}

INT_PTR DialogWindow::runModal(HINSTANCE instance, int templateId, HWND owner)
{
    // Only the modeless bit is cleared; other flags set earlier, such as kDeleteOnClose, stay in
    // force.
    prepare(instance, flags_ & ~kModeless);
    const auto self = reinterpret_cast<LPARAM>(this);
    // The vector holds the template that the dialog is built from, so it must live until the
    // creating call returns.
    std::vector<unsigned char> adjusted = adjustedTemplate(instance, templateId);
    if (!adjusted.empty())
        return DialogBoxIndirectParamA(instance, reinterpret_cast<const DLGTEMPLATE*>(adjusted.data()), owner,
                                       dialogProcedure, self);
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(templateId), owner, dialogProcedure, self);
}

HWND DialogWindow::createModeless(HINSTANCE instance, int templateId, std::uint32_t extraFlags, HWND owner)
{
    prepare(instance, flags_ | extraFlags | kModeless);
    const auto self = reinterpret_cast<LPARAM>(this);
    std::vector<unsigned char> adjusted = adjustedTemplate(instance, templateId);
    if (!adjusted.empty())
        return CreateDialogIndirectParamA(instance, reinterpret_cast<const DLGTEMPLATE*>(adjusted.data()),
                                          owner, dialogProcedure, self);
    return CreateDialogParamA(instance, MAKEINTRESOURCEA(templateId), owner, dialogProcedure, self);
}

void DialogWindow::close(INT_PTR result)
{
    if (window_ == nullptr || !canClose(result))
        return;
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, and route then clears
    // window_. The local copy keeps the handle for the IsWindow test below.
    HWND window = window_;
    if ((flags_ & kModeless) != 0)
        DestroyWindow(window);
    else
        EndDialog(window, result);
    window_ = nullptr;
    if ((flags_ & kDeleteOnClose) != 0) {
        // A modal dialog still receives messages until its loop ends; they must not reach a deleted
        // object.
        if (IsWindow(window))
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        // Nothing may touch the members after this, so callers of close return at once.
        delete this; // the object owns itself when this flag is set
    }
}

void DialogWindow::setIcons(int iconId)
{
    destroyIcons();
    HWND window = window_;
    // WM_SETICON does not copy the icon, so the members keep both icons alive while the window
    // shows them.
    smallIcon_.reset(static_cast<HICON>(LoadImageA(instance_, MAKEINTRESOURCEA(iconId), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
    largeIcon_.reset(static_cast<HICON>(LoadImageA(
        instance_, MAKEINTRESOURCEA(iconId), IMAGE_ICON, largeIconSize(GetSystemMetrics(SM_CXICON)),
        largeIconSize(GetSystemMetrics(SM_CYICON)), LR_DEFAULTCOLOR)));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(largeIcon_.get()));
}

INT_PTR DialogWindow::onCommand(int id, WPARAM, LPARAM)
{
    if (id == IDCANCEL || id == IDCLOSE) {
        close(0);
        return 1;
    }
    return 0;
}

INT_PTR DialogWindow::onClose()
{
    close(0);
    return 1;
}

INT_PTR DialogWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // route sends WM_COMMAND to onCommand, so this branch serves a derived class that passes the
    // message here itself.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDCLOSE)) {
        close(0);
        return 1;
    }
    if (message == WM_WINDOWPOSCHANGING)
        return enforceMinimumSize(reinterpret_cast<WINDOWPOS*>(lParam));
    return 0;
}

INT_PTR CALLBACK DialogWindow::dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<DialogWindow*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
        dialog->window_ = window;
        // window_ is set first so that onInitDialog can already use the item and caption helpers.
        int result = dialog->onInitDialog();
        if (result == 0) {
            // close may delete the dialog, so only a constant is returned afterwards.
            dialog->close(-1);
            return 0;
        }
        // A nonzero return lets the system set the default focus; 2 becomes 0, which keeps the
        // focus the dialog chose.
        return result == 2 ? 0 : 1;
    }
    auto* dialog = reinterpret_cast<DialogWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet; 0
    // leaves them to default handling.
    if (dialog == nullptr)
        return 0;
    return dialog->route(message, wParam, lParam);
}

INT_PTR DialogWindow::route(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCDESTROY:
        // The window may also go without `close` (with its owner, say); the handle must not outlive it.
        window_ = nullptr;
        return onMessage(message, wParam, lParam);
    case WM_DESTROY:
        return onDestroy();
    case WM_CLOSE:
        return onClose();
    case WM_COMMAND:
        return onCommand(LOWORD(wParam), wParam, lParam);
    default:
        return onMessage(message, wParam, lParam);
    }
}

} // namespace nivo
