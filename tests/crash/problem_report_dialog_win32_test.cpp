// The problem-report dialog in this process: its layout, its sentences as links and, with the link
// class withdrawn, as plain text, and every way out. A timer on this thread plays the user inside the
// dialog's own message loop.
#include "crash/problem_report_dialog_win32.h"

#include "base/dialog_font.h"
#include "resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nivo {

namespace {

// Runs the real dialog modally on the test's own thread and examines it from inside its message
// loop. runDialog stores an action in userAction and starts a timer; the timer's callback finds
// the dialog by class and title, stops the timer and calls the action. The action copies what it
// sees into the test's locals and must also end the dialog, or runDialog does not return. The
// expectations on those locals follow once the dialog is gone. Expected positions come from dialog
// units, and for the divider from a twin dialog built from the same template.
constexpr const char* kProduct = "Kavrin Report Test";

class Versions : public VersionStrings {
public:
    // There is no CompanyName here, so the request sentence says "us". The bracketed address in
    // Comments is the website that the link test expects.
    std::map<std::string, std::string> values = {{"ProductName", kProduct},
                                                 {"Comments", "Kavrin [http://kavrin.test/nivo] 2009"}};
    String value(const char* name) override
    {
        // A name that is not in the map yields an empty String, not an error.
        const auto found = values.find(name);
        return found == values.end() ? String() : String(found->second.c_str());
    }
};

// Global because a timer callback receives no pointer of the caller's. Each runDialog call
// replaces it; the lambdas stored here refer to locals of the running test.
std::function<void(HWND)> userAction;

// `found` carries the address of an HWND, which is written only on a match, so the caller's null
// means "not found".
BOOL CALLBACK findReportDialog(HWND window, LPARAM found)
{
    // "#32770" is the system's window class for dialogs. Longer names are cut to 15 characters,
    // which still cannot equal these six.
    char className[16] = {};
    char title[64] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    if (std::string(className) == "#32770" && std::string(title) == kProduct) {
        *reinterpret_cast<HWND*>(found) = window;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

void CALLBACK actOnDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = nullptr;
    // Looks at this thread's top-level windows only, so a dialog of the same title in another
    // process is not taken for this one.
    EnumThreadWindows(GetCurrentThreadId(), findReportDialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog)
        return; // not up yet: the timer fires again
    // Stopped before the action runs: an action that merely posts a message leaves the dialog up,
    // and a further tick would play the user a second time.
    KillTimer(nullptr, timer);
    userAction(dialog);
}

// Runs the dialog; `action` plays the user once it is up.
int runDialog(std::function<void(HWND)> action, String& email, String& description, const char* dumpPath)
{
    userAction = std::move(action);
    // Without a window the id 0 is ignored and the system chooses one, which the callback gets as
    // `timer`. The ticks are delivered by the message loop inside run(), so the timer has to be
    // set before that call blocks.
    SetTimer(nullptr, 0, 100, actOnDialog);
    Versions versions;
    ProblemReportDialog dialog(versions, IDI_PROGRAM);
    return dialog.run(dumpPath, "C:\\Nivo\\Nivo_Debug.txt", email, description);
}

// The control's own visibility (the dialog itself may not be shown yet).
bool shown(HWND control)
{
    // IsWindowVisible would also require the parent to be visible; the style bit tells about the
    // control alone.
    return (GetWindowLongPtrA(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

std::string itemText(HWND dialog, int id)
{
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// A control's rectangle in the dialog's client area, as left, top, width, height.
RECT placement(HWND dialog, int id)
{
    RECT rect{};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    // The rectangle is passed as two points, turning both corners from screen to client
    // coordinates in one call.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// Dialog units to pixels, each value on its own, as the dialog manager places its controls.
RECT pixels(HWND dialog, RECT units)
{
    // Width and height are converted as values, not as the difference of two converted edges,
    // because rounding can differ. At 6 pixels per 4 units, a left of 1 and a width of 1 both
    // become 2, while the edge at 2 becomes 3 and would leave a width of 1.
    MapDialogRect(dialog, &units);
    return units;
}

// Expects width and height in right and bottom, as placement returns them: {40, 12, 370, 14} gives
// "40,12 370x14". As text, the placements compare in a map and read well in a failure message.
std::string describe(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "x" +
           std::to_string(r.bottom);
}

// Handles nothing beyond accepting the default focus, so the twin's controls stay where the dialog
// manager put them.
INT_PTR CALLBACK plainDialogProcedure(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Where the dialog manager itself puts a control of the template, in a twin dialog nobody takes over.
RECT templatePlacement(int id)
{
    const std::vector<std::uint8_t> built = ProblemReportDialog::buildTemplate();
    const std::vector<unsigned char> adjusted = adjustDialogFont(built.data(), built.size(), false);
    // An empty result from adjustDialogFont means that the template is used as built. `bytes`
    // points into one of the two vectors, so both must live until the twin has been created.
    const void* bytes = adjusted.empty() ? static_cast<const void*>(built.data()) : adjusted.data();
    const HWND twin = CreateDialogIndirectParamA(
        GetModuleHandleA(nullptr), static_cast<LPCDLGTEMPLATEA>(bytes), nullptr, plainDialogProcedure, 0);
    // Measured before DestroyWindow, after which the control no longer exists.
    const RECT rect = placement(twin, id);
    DestroyWindow(twin);
    return rect;
}

struct ChildText {
    std::string className;
    std::wstring text;
};

// Hidden children are enumerated as well. The text is read as wide characters and cut after 1023
// of them.
BOOL CALLBACK collectChild(HWND child, LPARAM list)
{
    char className[32] = {};
    wchar_t text[1024] = {};
    GetClassNameA(child, className, sizeof className);
    GetWindowTextW(child, text, 1024);
    reinterpret_cast<std::vector<ChildText>*>(list)->push_back({className, text});
    return TRUE;
}

// Keeps the order of EnumChildWindows. The tests rely on it: the request sentence comes first, the
// files sentence second.
std::vector<std::wstring> linkTexts(HWND dialog)
{
    std::vector<ChildText> children;
    EnumChildWindows(dialog, collectChild, reinterpret_cast<LPARAM>(&children));
    std::vector<std::wstring> links;
    for (const auto& child : children) {
        if (child.className == "SysLink")
            links.push_back(child.text);
    }
    return links;
}

// Withdraws the link class for one test, so the dialog must fall back to its plain statics; the class
// is registered again as it was.
class WithoutLinkClass {
public:
    WithoutLinkClass()
    {
        owner_ = GetModuleHandleA("comctl32.dll");
        // GetClassInfoExW requires the structure's size to be filled in beforehand.
        saved_.cbSize = sizeof saved_;
        // The order matters: the class is saved before it is unregistered, since the destructor
        // needs the copy. Unregistering fails while a window of the class exists, and withdrawn_
        // then stays false.
        withdrawn_ =
            owner_ && GetClassInfoExW(owner_, L"SysLink", &saved_) && UnregisterClassW(L"SysLink", owner_);
    }
    ~WithoutLinkClass()
    {
        // If nothing was withdrawn, there is nothing to put back.
        if (!withdrawn_)
            return;
        // Name and module are set explicitly, so the class returns under the same module handle it
        // was withdrawn from.
        saved_.lpszClassName = L"SysLink";
        saved_.hInstance = owner_;
        RegisterClassExW(&saved_);
    }
    // A copy would register the class a second time when destroyed.
    WithoutLinkClass(const WithoutLinkClass&) = delete;
    WithoutLinkClass& operator=(const WithoutLinkClass&) = delete;
    bool withdrawn() const { return withdrawn_; }

private:
    HMODULE owner_ = nullptr;
    WNDCLASSEXW saved_{};
    bool withdrawn_ = false;
};

} // namespace

TEST(ProblemReportDialogWine, LayoutLinksAndSend)
{
    std::map<int, std::string> placed;
    std::map<int, std::string> expected;
    std::map<int, bool> visible;
    std::vector<std::wstring> links;
    std::string titleText;
    LRESULT descriptionLimit = 0;
    LRESULT emailLimit = 0;
    bool hasIcon = false;
    // Taken before the dialog runs, because the dialog itself changes its divider. The twin is
    // already destroyed when the timer starts looking for a dialog.
    const RECT line = templatePlacement(ProblemReportDialog::kDivider);

    // Capturing by reference is sound because runDialog blocks until the dialog has ended, while
    // these locals are still alive.
    const auto lookAndSend = [&](HWND dialog) {
        const struct {
            int id;
            RECT units;
        } controls[] = {
            {ProblemReportDialog::kSendButton, {241, 177, 100, 14}},
            {ProblemReportDialog::kDontSendButton, {351, 177, 60, 14}},
            {ProblemReportDialog::kDescriptionEdit, {40, 86, 370, 14}},
            {ProblemReportDialog::kEmailEdit, {40, 119, 370, 14}},
            {ProblemReportDialog::kFilesPlain, {40, 144, 370, 18}},
            {ProblemReportDialog::kRequestPlain, {40, 35, 370, 26}},
            {ProblemReportDialog::kTitle, {40, 12, 370, 14}},
            {ProblemReportDialog::kDescriptionPrompt, {40, 74, 370, 8}},
            {ProblemReportDialog::kEmailPrompt, {40, 107, 370, 8}},
        };
        for (const auto& c : controls) {
            placed[c.id] = describe(placement(dialog, c.id));
            expected[c.id] = describe(pixels(dialog, c.units));
        }
        // The divider becomes a band 5 pixels high, from 1 above and 2 left of the line, 3 longer.
        placed[ProblemReportDialog::kDivider] = describe(placement(dialog, ProblemReportDialog::kDivider));
        // line.right is a width here, not an edge. A line at 60,251 that is 555 wide would be
        // expected as "58,250 558x5".
        expected[ProblemReportDialog::kDivider] = describe({line.left - 2, line.top - 1, line.right + 3, 5});
        // The icon control takes its icon's size; only its corner is the template's.
        const RECT icon = pixels(dialog, {10, 10, 20, 20});
        const RECT iconPlaced = placement(dialog, ProblemReportDialog::kIcon);
        placed[ProblemReportDialog::kIcon] =
            std::to_string(iconPlaced.left) + "," + std::to_string(iconPlaced.top);
        expected[ProblemReportDialog::kIcon] = std::to_string(icon.left) + "," + std::to_string(icon.top);
        hasIcon = SendDlgItemMessageA(dialog, ProblemReportDialog::kIcon, STM_GETICON, 0, 0) != 0;

        links = linkTexts(dialog);
        for (const int id : {ProblemReportDialog::kFilesPlain, ProblemReportDialog::kRequestPlain})
            visible[id] = shown(GetDlgItem(dialog, id));
        titleText = itemText(dialog, ProblemReportDialog::kTitle);
        descriptionLimit =
            SendDlgItemMessageA(dialog, ProblemReportDialog::kDescriptionEdit, EM_GETLIMITTEXT, 0, 0);
        emailLimit = SendDlgItemMessageA(dialog, ProblemReportDialog::kEmailEdit, EM_GETLIMITTEXT, 0, 0);

        // Characters outside ASCII show that multi-byte text comes back from the dialog unchanged.
        SetDlgItemTextA(dialog, ProblemReportDialog::kDescriptionEdit, "展开后崩溃");
        SetDlgItemTextA(dialog, ProblemReportDialog::kEmailEdit, "tester@example.org");
        // Comes last, since the click is handled before this call returns and ends the dialog.
        SendDlgItemMessageA(dialog, ProblemReportDialog::kSendButton, BM_CLICK, 0, 0);
    };

    String email;
    String description;
    ASSERT_EQ(1, runDialog(lookAndSend, email, description, "C:\\Nivo\\Nivo_Debug.dmp"));
    EXPECT_EQ("tester@example.org", email.str());
    EXPECT_EQ("展开后崩溃", description.str());

    // Comparing whole maps reports all misplaced controls in one failure.
    EXPECT_EQ(expected, placed);
    EXPECT_TRUE(hasIcon);
    EXPECT_EQ(2046, descriptionLimit);
    EXPECT_EQ(258, emailLimit);
    // The title label draws its text itself; its window text is cleared.
    EXPECT_EQ("", titleText);
    // Both sentences are links; the plain statics of the same roles are hidden.
    const std::vector<std::wstring> expectedLinks = {
        L"Please tell us about this problem.\n\nYou can check the website <a "
        L"href=\"http://kavrin.test/nivo\">"
        L"kavrin.test/nivo</a> for a newer version.",
        L"The files <a href=\"C:\\Nivo\\Nivo_Debug.txt\">Nivo_Debug.txt</a> and <a "
        L"href=\"C:\\Nivo\\Nivo_Debug.dmp\">"
        L"Nivo_Debug.dmp</a> will be send. They do not contain any personal information.",
    };
    EXPECT_EQ(expectedLinks, links);
    EXPECT_FALSE(visible[ProblemReportDialog::kRequestPlain]);
    EXPECT_FALSE(visible[ProblemReportDialog::kFilesPlain]);
}

TEST(ProblemReportDialogWine, PlainSentencesWithoutTheLinkClass)
{
    // Must exist before the dialog creates its controls, and lives until the test ends so that the
    // class is back for later tests.
    const WithoutLinkClass withoutLinks;
    ASSERT_TRUE(withoutLinks.withdrawn());
    std::map<int, std::string> texts;
    std::map<int, bool> visible;
    // A start value other than 0 proves that the action really counted the links.
    std::size_t linkCount = 99;
    String email;
    String description;
    ASSERT_EQ(
        1,
        runDialog(
            [&](HWND dialog) {
                linkCount = linkTexts(dialog).size();
                for (const int id : {ProblemReportDialog::kFilesPlain, ProblemReportDialog::kRequestPlain}) {
                    texts[id] = itemText(dialog, id);
                    visible[id] = shown(GetDlgItem(dialog, id));
                }
                SendDlgItemMessageA(dialog, ProblemReportDialog::kSendButton, BM_CLICK, 0, 0);
            },
            email, description, "C:\\Nivo\\Nivo_Debug.dmp"));
    EXPECT_EQ(0u, linkCount);
    EXPECT_EQ(
        "Please tell us about this problem.\n\nYou can check the website 'kavrin.test/nivo' for a newer "
        "version.",
        texts[ProblemReportDialog::kRequestPlain]);
    EXPECT_EQ("The files Nivo_Debug.txt and Nivo_Debug.dmp will be send. They do not contain any personal "
              "information.",
              texts[ProblemReportDialog::kFilesPlain]);
    EXPECT_TRUE(visible[ProblemReportDialog::kRequestPlain]);
    EXPECT_TRUE(visible[ProblemReportDialog::kFilesPlain]);
}

TEST(ProblemReportDialogWine, EveryOtherWayOutSendsNothing)
{
    // A button's click notification code is 0, so the bare id as wParam reads as a click. IDCANCEL
    // is the command the dialog manager sends for Escape.
    const struct {
        const char* way;
        UINT message;
        WPARAM wParam;
    } ways[] = {
        {"Don't Send", WM_COMMAND, ProblemReportDialog::kDontSendButton},
        {"Escape", WM_COMMAND, IDCANCEL},
        {"closing the window", WM_CLOSE, 0},
    };
    for (const auto& w : ways) {
        std::vector<std::wstring> links;
        // Filled beforehand, so that even clearing the strings on the way out would be noticed.
        String email("untouched");
        String description("untouched");
        const int result = runDialog(
            [&](HWND dialog) {
                links = linkTexts(dialog);
                SetDlgItemTextA(dialog, ProblemReportDialog::kEmailEdit, "typed@example.org");
                // Posted, not sent: the action returns first and the dialog's own loop then
                // handles the message.
                PostMessageA(dialog, w.message, w.wParam, 0);
            },
            email, description, "");
        EXPECT_EQ(0, result) << w.way;
        EXPECT_EQ("untouched", email.str()) << w.way;
        EXPECT_EQ("untouched", description.str()) << w.way;
        // Without a dump only the text file is named.
        ASSERT_EQ(2u, links.size()) << w.way;
        EXPECT_EQ(L"The file <a href=\"C:\\Nivo\\Nivo_Debug.txt\">Nivo_Debug.txt</a> will be send. It does "
                  L"not contain "
                  L"any personal information.",
                  links[1])
            << w.way;
    }
}

} // namespace nivo
