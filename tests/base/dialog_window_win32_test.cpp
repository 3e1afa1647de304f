// The dialog base on Wine's dialog manager, with template 900 of the test resources.
#include "base/dialog_window.h"
#include "base/window_helpers.h"
#include "base/window_rules.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

constexpr int kTemplate = 900;
constexpr int kOption = 1001;

HINSTANCE testInstance()
{
    return GetModuleHandleA(nullptr);
}

// Records what the base asks of a dialog; refuses to close as often as told.
class ProbeDialog : public DialogWindow {
public:
    // Steers how the dialog ends: 0 makes initialisation fail, 1 queues two close requests, and 2
    // leaves the dialog open until the test closes or destroys it.
    int initResult = 1;
    int refusals = 0;
    std::vector<INT_PTR> closeRequests;
    // Written by the destructor, so the flag must outlive the dialog; it lets a test see the
    // deletion without touching the freed object.
    bool* deleted = nullptr;
    bool optionChecked = false;
    HICON smallIcon = nullptr;
    HICON largeIcon = nullptr;

    ~ProbeDialog() override
    {
        if (deleted != nullptr)
            *deleted = true;
    }

protected:
    int onInitDialog() override
    {
        // Checked and read back here because the controls exist now, whereas a modal dialog's
        // window is gone once runModal returns.
        checkItem(kOption, true);
        optionChecked = isItemChecked(kOption);
        setIcons(IDI_PROGRAM);
        // The handles are fetched while there is still a window to ask; the icon test measures
        // them after the modal loop has ended.
        smallIcon = reinterpret_cast<HICON>(SendMessageA(window(), WM_GETICON, ICON_SMALL, 0));
        largeIcon = reinterpret_cast<HICON>(SendMessageA(window(), WM_GETICON, ICON_BIG, 0));
        // Posted, not sent: the requests wait in the queue until initialisation has returned, then
        // arrive in this order.
        if (initResult == 1) {
            // Two requests to close: the first is refused when `refusals` says so.
            PostMessageA(window(), WM_COMMAND, IDCANCEL, 0);
            PostMessageA(window(), WM_CLOSE, 0, 0);
        }
        return initResult;
    }
    bool canClose(INT_PTR result) override
    {
        // Recorded before the decision, so refused requests count as well.
        closeRequests.push_back(result);
        if (refusals > 0) {
            --refusals;
            return false;
        }
        return true;
    }
};

// Width in pixels, or 0 if the icon cannot be queried. GetIconInfo hands over copies of both
// bitmaps, which the caller must delete; a monochrome icon has no colour bitmap, so its mask is
// measured instead.
int iconWidth(HICON icon)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return 0;
    BITMAP bitmap{};
    GetObjectA(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

} // namespace

TEST(DialogWindow, InitDialogReturningZeroEndsAModalDialogWithMinusOne)
{
    ProbeDialog dialog;
    dialog.initResult = 0;
    EXPECT_EQ(-1, dialog.runModal(testInstance(), kTemplate, nullptr));
    // The failed start also passes through canClose, once, with -1 as the result.
    EXPECT_EQ(std::vector<INT_PTR>{-1}, dialog.closeRequests);
    EXPECT_EQ(nullptr, dialog.window());
}

TEST(DialogWindow, ModalDialogClosesOnceCanCloseAgrees)
{
    ProbeDialog dialog;
    // With one refusal, cancel records 0, lowers the count to 0 and is turned down; WM_CLOSE
    // records the second 0 and is accepted, so runModal returns 0.
    dialog.refusals = 1;
    EXPECT_EQ(0, dialog.runModal(testInstance(), kTemplate, nullptr));
    // Cancel was refused; the close box then ended the dialog.
    EXPECT_EQ((std::vector<INT_PTR>{0, 0}), dialog.closeRequests);
    EXPECT_TRUE(dialog.optionChecked);
    EXPECT_EQ(nullptr, dialog.window());
}

TEST(DialogWindow, IconsAreLoadedAtTheSmallAndTheRoundedLargeSize)
{
    ProbeDialog dialog;
    dialog.runModal(testInstance(), kTemplate, nullptr);
    ASSERT_NE(nullptr, dialog.smallIcon);
    ASSERT_NE(nullptr, dialog.largeIcon);
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), iconWidth(dialog.smallIcon));
    // The large icon is compared with the rounded metric, since largeIconSize may differ from the
    // plain SM_CXICON value.
    EXPECT_EQ(largeIconSize(GetSystemMetrics(SM_CXICON)), iconWidth(dialog.largeIcon));
}

TEST(DialogWindow, ModelessDialogWithDeleteFlagGoesAwayOnClose)
{
    bool deleted = false;
    // Must come from the heap: with kDeleteOnClose the dialog deletes itself, so the test neither
    // deletes it nor uses the pointer after close.
    auto* dialog = new ProbeDialog;
    dialog->initResult = 2;
    dialog->deleted = &deleted;
    HWND window = dialog->createModeless(testInstance(), kTemplate, WindowObject::kDeleteOnClose, nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(window, dialog->window());

    // The minimum tracking size holds against a request to shrink the window.
    dialog->setMinimumTrackingSize(200, 150);
    // Asks for 50 by 40, below both limits, so the outer window rectangle must come out at exactly
    // 200 by 150.
    SetWindowPos(window, nullptr, 0, 0, 50, 40, SWP_NOZORDER | SWP_NOMOVE);
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(200, rect.right - rect.left);
    EXPECT_EQ(150, rect.bottom - rect.top);

    dialog->close(0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(deleted);
}

TEST(DialogWindow, ModelessDialogDestroyedFromOutsideForgetsItsWindow)
{
    ProbeDialog dialog;
    dialog.initResult = 2;
    HWND window = dialog.createModeless(testInstance(), kTemplate, 0, nullptr);
    ASSERT_NE(nullptr, window);
    // Bypasses close, so canClose is not consulted; without the delete flag the object stays on
    // the stack and must drop its stale handle.
    DestroyWindow(window);
    EXPECT_EQ(nullptr, dialog.window());
    EXPECT_TRUE(dialog.closeRequests.empty());
}

TEST(DialogWindow, TemplateInAnOldFaceGetsTheMessageFont)
{
    // The rule applies only with certain message fonts; this one is set for the test and put back.
    NONCLIENTMETRICSA saved{};
    // This is the structure's size without its trailing iPaddedBorderWidth member; the size
    // argument of each call has to agree with it.
    saved.cbSize = 340;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 340, &saved, 0));
    NONCLIENTMETRICSA changed = saved;
    lstrcpyA(changed.lfMessageFont.lfFaceName, "Tahoma");
    changed.lfMessageFont.lfHeight = -16;
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, 340, &changed, 0));

    DialogWindow dialog;
    HWND window = dialog.createModeless(testInstance(), 901, 0, nullptr);
    // Restored before the assertions, because a failed ASSERT leaves the test at once and would
    // keep the changed system setting. The dialog has already been created with its font by then.
    SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, 340, &saved, 0);
    ASSERT_NE(nullptr, window);
    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)), sizeof font, &font);
    // The message font where it is installed, else the shell's dialog font at 8 points.
    const std::string face = font.lfFaceName;
    EXPECT_TRUE(face == "Tahoma" || face == "MS Shell Dlg 2" || face == "MS Shell Dlg") << face;
}

TEST(DialogWindow, BringToFrontMakesTheWindowForeground)
{
    ProbeDialog first;
    ProbeDialog second;
    first.initResult = 2;
    second.initResult = 2;
    HWND a = first.createModeless(testInstance(), kTemplate, 0, nullptr);
    HWND b = second.createModeless(testInstance(), kTemplate, 0, nullptr);
    ShowWindow(a, SW_SHOW);
    ShowWindow(b, SW_SHOW);
    // Starting with b in front means each later check needs a real switch of the foreground
    // window.
    bringToFront(b);
    bringToFront(a);
    EXPECT_EQ(a, GetForegroundWindow());
    bringToFront(b);
    EXPECT_EQ(b, GetForegroundWindow());
}

} // namespace nivo
