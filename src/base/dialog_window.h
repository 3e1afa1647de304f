#pragma once
// DialogWindow: base of the program's dialogs. The dialog procedure routes the messages to virtual
// operations; a modal dialog runs its own loop, a modeless one lives until `close`. Windows only.
#include "base/window_object.h"

namespace nivo {

class DialogWindow : public WindowObject {
public:
    DialogWindow() = default;
    ~DialogWindow() override;

    // The dialog's end result (-1 when it could not be created or `onInitDialog` refused).
    INT_PTR runModal(HINSTANCE instance, int templateId, HWND owner);
    // The dialog window, or none.
    HWND createModeless(HINSTANCE instance, int templateId, std::uint32_t extraFlags, HWND owner);

    // Ends the dialog with `result` unless `canClose` refuses.
    void close(INT_PTR result);
    // Small and large window icons from an icon resource of the dialog's instance.
    void setIcons(int iconId);

    void setCaption(const char* text) { SetWindowTextA(window_, text); }
    void setItemText(int id, const char* text) { SetDlgItemTextA(window_, id, text); }
    HWND item(int id) const { return GetDlgItem(window_, id); }
    void enableItem(int id, bool enable) { EnableWindow(item(id), enable ? TRUE : FALSE); }
    void checkItem(int id, bool check) { CheckDlgButton(window_, id, check ? BST_CHECKED : BST_UNCHECKED); }
    bool isItemChecked(int id) const { return IsDlgButtonChecked(window_, id) == BST_CHECKED; }
    void show(int command) { ShowWindow(window_, command); }

protected:
    // 0 ends the dialog at once with -1; 2 means the dialog set the focus itself; else 1.
    virtual int onInitDialog() { return 1; }
    // Every way of closing asks here first; false keeps the dialog open.
    [[nodiscard]] virtual bool canClose(INT_PTR /*result*/) { return true; }
    virtual INT_PTR onCommand(int id, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR onClose();
    virtual INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR onDestroy() { return onMessage(WM_DESTROY, 0, 0); }

private:
    void prepare(HINSTANCE instance, std::uint32_t flags);
    static INT_PTR CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR route(UINT message, WPARAM wParam, LPARAM lParam);

    DynamicLibrary commonControls_;
};

} // namespace nivo
