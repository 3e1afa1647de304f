// The configuration dialog (template IDD_CONFIG of Nivo.exe) driven through its controls, with a fake
// application behind it.
#include "app/config_dialog.h"
#include "resource.h"
#include "test_support.h"
#include "update/auto_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace nivo {

namespace {

class FakeHidden : public HiddenItemsPart {
public:
    std::vector<String> list;
    std::vector<std::string> unhidden;
    std::vector<String> names() override { return list; }
    void unhide(const char* name) override
    {
        unhidden.emplace_back(name);
        // The entry also leaves the list, so names() gives one name fewer after a deletion.
        std::erase_if(list, [&](const String& entry) { return entry.equals(name); });
    }
};

class FakeUpdater : public UpdatePart {
public:
    String lastCheck;
    std::vector<UpdateCheckRequest> requests;
    void start(const UpdateCheckRequest& request) override { requests.push_back(request); }
    String lastCheckText() override { return lastCheck; }
    void stop() override {}
    void withdrawQuestions() override {}
};

// Stands in for the application and records what the dialog asks of it. The two part pointers stay
// null unless a test sets them, which shows the dialog a program without those parts. Calls to
// showPanel are kept in order, so {0, 1} means hidden first and then shown.
class FakeHost : public ConfigDialogHost {
public:
    String titleText = "Nivo [1.13]";
    std::uint32_t flagWord = 0;
    std::vector<int> panelShows;
    int refreshes = 0;
    SettingsStore store;
    HiddenItemsPart* hidden = nullptr;
    UpdatePart* updates = nullptr;

    const String& title() const override { return titleText; }
    std::uint32_t flags() const override { return flagWord; }
    void setFlags(std::uint32_t flags) override { flagWord = flags; }
    void showPanel(int show) override { panelShows.push_back(show); }
    void refreshPanel() override { ++refreshes; }
    SettingsStore& settings() override { return store; }
    HiddenItemsPart* hiddenItems() override { return hidden; }
    UpdatePart* updater() override { return updates; }
};

// Runs `script` once the modal dialog's loop is running.
std::function<void()> pendingScript;
void CALLBACK runScript(HWND, UINT, UINT_PTR timer, DWORD)
{
    // SetTimer repeats until it is killed. Without this the next tick would come while the script
    // still runs or after it has been moved out.
    KillTimer(nullptr, timer);
    auto script = std::move(pendingScript);
    script();
}

std::string text(HWND window)
{
    char buffer[260] = {};
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

std::string itemText(HWND list, int index)
{
    char buffer[260] = {};
    // The zeroed structure leaves iSubItem at 0, so the text comes from the first column.
    LVITEMA item{};
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    SendMessageA(list, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
    return buffer;
}

class ConfigDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Loaded as data, the program supplies its resources, such as the dialog template, and
        // none of its code runs.
        program = LoadLibraryExA(NIVO_PROGRAM_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() { FreeLibrary(program); }
    void SetUp() override
    {
        ASSERT_NE(nullptr, program);
        // Values left by an interrupted run would change the defaults the tests expect, such as
        // the automatic update box being on.
        DeleteFileA(iniPath.c_str());
        ASSERT_EQ(1, host.store.open(SettingsMode::IniFile, kSettingsKeyPath, exePath.c_str()));
    }
    void TearDown() override
    {
        // Closing comes before the deletion, so nothing the store does while closing can leave the
        // file behind.
        host.store.close();
        DeleteFileA(iniPath.c_str());
    }

    // The dialog is modal, so run returns only after it has closed. The script is therefore queued
    // first and started by a timer that the dialog's own message loop dispatches. Each script has
    // to end by closing the dialog, or the test would hang.
    INT_PTR runWith(std::function<void(HWND)> script)
    {
        pendingScript = [&, script] { script(dialog.window()); };
        SetTimer(nullptr, 0, 50, runScript);
        return dialog.run(program);
    }

    static HINSTANCE program;
    const std::string exePath = test::workingPath("config_dialog_test.exe");
    const std::string iniPath = test::workingPath("config_dialog_test.ini");
    FakeHost host;
    // Declared after the host it refers to, so it is destroyed first.
    ConfigDialog dialog{host};
};
HINSTANCE ConfigDialogTest::program = nullptr;

// SendMessage returns once the click has been handled, so a script can check the effect on its
// next line.
void click(HWND dialog, int id)
{
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool checked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

} // namespace

TEST_F(ConfigDialogTest, ShowsTheOptionsDeletesHiddenItemsAndAppliesChangedBoxesOnClose)
{
    FakeHidden hidden;
    // The names are not in sorted order: "a=b" comes last here but is expected in the first row.
    hidden.list = {"HTTP", "DNS", "a=b"};
    FakeUpdater updater;
    updater.lastCheck = "2024/5/1 10:20";
    host.hidden = &hidden;
    host.updates = &updater;
    host.flagWord = 0x100; // a bit the dialog does not edit
    host.store.setString("UpdateHost", "127.0.0.1:8080");

    std::string unhiddenFirst;
    INT_PTR result = runWith([&](HWND window) {
        EXPECT_EQ("Nivo [1.13]", text(window));
        EXPECT_NE(0, SendMessageA(window, WM_GETICON, ICON_SMALL, 0));
        EXPECT_EQ("自动检查更新 [最后检查：2024/5/1 10:20]", text(GetDlgItem(window, IDC_AUTO_UPDATE)));
        // AutoUpdate is absent from the new settings file, so this box is on by default.
        EXPECT_TRUE(checked(window, IDC_AUTO_UPDATE));
        // The slide and process name boxes work the other way round from the other two: they are
        // checked while their bits are clear. With 0x100 both are on; with 0x0B in the next test
        // both are off.
        EXPECT_TRUE(checked(window, IDC_SLIDE));
        EXPECT_FALSE(checked(window, IDC_ALTERNATIVE_STYLE));
        EXPECT_FALSE(checked(window, IDC_INTERNET_ADDRESS));
        EXPECT_TRUE(checked(window, IDC_PROCESS_NAMES));

        HWND list = GetDlgItem(window, IDC_HIDDEN_LIST);
        EXPECT_EQ(3, SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        // A search from -1 takes in the first row. The answer 0 is the index of the selected row;
        // -1 would mean that none is selected.
        EXPECT_EQ(0, SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_DELETE)));
        // Read before the click, because the deletion removes this row.
        unhiddenFirst = itemText(list, 0);

        click(window, IDC_DELETE); // Delete: the selected (first) item comes back at once
        EXPECT_EQ(2, SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        EXPECT_EQ(1, host.refreshes);

        click(window, IDC_AUTO_UPDATE); // off: nothing until the dialog closes
        click(window, IDC_AUTO_UPDATE); // on again: a check starts at once
        click(window, IDC_INTERNET_ADDRESS);
        // The changed address box has not touched the panel yet; that waits until the dialog
        // closes.
        EXPECT_TRUE(host.panelShows.empty());
        click(window, IDC_CLOSE);
    });

    EXPECT_EQ(0, result);
    EXPECT_EQ(std::vector<std::string>{unhiddenFirst}, hidden.unhidden);
    EXPECT_EQ("a=b", unhiddenFirst); // the list is sorted
    // Two clicks on the update box give one request, since only switching it on starts a check.
    ASSERT_EQ(1u, updater.requests.size());
    EXPECT_EQ("http://127.0.0.1:8080/data/update.php?p=nivo", updater.requests[0].url.str());
    // Unlike the check at start-up, this one names no registry key, but it does carry a window.
    EXPECT_EQ(nullptr, updater.requests[0].keyPath);
    EXPECT_FALSE(updater.requests[0].currentUserRoot);
    EXPECT_EQ(0u, updater.requests[0].modeFlags);
    EXPECT_STREQ("1", updater.requests[0].inventoryType);
    EXPECT_NE(nullptr, updater.requests[0].window);

    // The address box adds 0x4 to the 0x100 that was there, so the bit the dialog does not edit
    // survives.
    EXPECT_EQ(0x104u, host.flagWord);
    EXPECT_EQ((std::vector<int>{0, 1}), host.panelShows);
    // The fallback of -1 tells a value that was saved from one that is missing.
    EXPECT_EQ(1, host.store.getInt("AutoUpdate", -1));
    EXPECT_FALSE(dialog.reportList().attached());
}

TEST_F(ConfigDialogTest, UnchangedBoxesLeaveThePanelAloneAndAnEmptyListDisablesDelete)
{
    FakeHidden hidden;
    host.hidden = &hidden;
    host.store.setInt("AutoUpdate", 0);
    // 0x0B is 1 + 2 + 8, so of the four lowest bits only 0x4, the address box, is clear.
    host.flagWord = 0x0B;

    INT_PTR result = runWith([&](HWND window) {
        // Without an updater there is no time of a last check, so the label has no bracketed part.
        EXPECT_EQ("自动检查更新", text(GetDlgItem(window, IDC_AUTO_UPDATE)));
        EXPECT_FALSE(checked(window, IDC_AUTO_UPDATE));
        EXPECT_FALSE(checked(window, IDC_SLIDE));
        EXPECT_TRUE(checked(window, IDC_ALTERNATIVE_STYLE));
        EXPECT_FALSE(checked(window, IDC_INTERNET_ADDRESS));
        EXPECT_FALSE(checked(window, IDC_PROCESS_NAMES));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDC_DELETE)));
        // Sent straight to the dialog because a disabled button ignores clicks; the handler itself
        // has to cope with an empty selection.
        SendMessageA(window, WM_COMMAND, IDC_DELETE, 0); // nothing selected: nothing happens
        click(window, IDC_AUTO_UPDATE);                  // no update checker in this program: nothing starts
        // IDCANCEL closes the dialog as the Close button does, and the update setting is saved on
        // this way out too.
        SendMessageA(window, WM_COMMAND, IDCANCEL, 0);
    });

    EXPECT_EQ(0, result);
    EXPECT_TRUE(hidden.unhidden.empty());
    EXPECT_EQ(0, host.refreshes);
    EXPECT_TRUE(host.panelShows.empty());
    // The update box is kept in the settings and not in the flag word, so changing it alone
    // neither alters the flags nor hides the panel.
    EXPECT_EQ(0x0Bu, host.flagWord);
    EXPECT_EQ(1, host.store.getInt("AutoUpdate", -1));
}

} // namespace nivo
