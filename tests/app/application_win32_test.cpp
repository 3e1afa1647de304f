// The application's start-up and shut-down order, run in this process with recording parts. The
// test program carries the shell's resources and the version 2.5.
#include "app/application.h"
#include "app/panel_links.h"
#include "resource.h"
#include "update/auto_updater.h"

#include "tray_icon_probe_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

constexpr const char* kKey = "Software\\Kavrin\\Nivo";

std::int64_t registryValue(const char* name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return -1;
    return value;
}

struct Journal {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
};

class RecordingCrashReporter : public CrashReporterPart {
public:
    explicit RecordingCrashReporter(Journal& journal) : journal_(journal) {}
    void configure(int iconId, const char*, const char* path, const char* name, const char* extra) override
    {
        journal_.add("crash.configure " + std::to_string(iconId) + " " + path + (name ? " name" : "") +
                     (extra ? " extra" : ""));
    }
    void setReportHost(const char* host) override { journal_.add(std::string("crash.reportHost ") + host); }

private:
    Journal& journal_;
};

class RecordingUpdater : public UpdatePart {
public:
    explicit RecordingUpdater(Journal& journal) : journal_(journal) {}
    void start(const UpdateCheckRequest& request) override
    {
        journal_.add(std::string("update.start ") + request.keyPath + " " + request.lastCheckName + " " +
                     std::to_string(request.modeFlags) + (request.currentUserRoot ? " user" : ""));
        lastUrl = request.url.str();
    }
    String lastCheckText() override { return String(); }
    void stop() override { journal_.add("update.stop"); }
    void withdrawQuestions() override { journal_.add("update.withdrawQuestions"); }
    std::string lastUrl;

private:
    Journal& journal_;
};

// Runs its steps through the journal and lets the test look around at chosen moments.
class RecordingMonitoring : public MonitoringPart {
public:
    RecordingMonitoring(Journal& journal, Application& application)
        : journal_(journal), application_(application)
    {
    }
    void applyFlags(std::uint32_t flags) override
    {
        journal_.add("monitoring.flags " + std::to_string(flags));
    }
    void startModel() override
    {
        journal_.add("monitoring.startModel");
        tooltipWhileStarting = application_.trayIcon().tooltip();
        startedWhileStarting = application_.started();
        // A double click works as soon as the icon exists.
        SendMessageA(application_.window(), Application::kTrayCallback, 1, WM_LBUTTONDBLCLK);
    }
    void startCapture() override { journal_.add("monitoring.startCapture"); }
    void createMeters() override { journal_.add("monitoring.createMeters"); }
    void refreshAddresses() override { journal_.add("monitoring.refreshAddresses"); }
    void stopCapture() override
    {
        journal_.add("monitoring.stopCapture");
        flagsSavedBeforeStop = registryValue("Flags");
        positionSavedBeforeStop = registryValue("Position_Y");
        iconAtStop = test::trayIconExists(application_.window(), TrayIcon::kIdentifier);
    }
    void stopModel() override { journal_.add("monitoring.stopModel"); }

    std::string tooltipWhileStarting;
    bool startedWhileStarting = true;
    std::int64_t flagsSavedBeforeStop = -1;
    std::int64_t positionSavedBeforeStop = -1;
    bool iconAtStop = false;

private:
    Journal& journal_;
    Application& application_;
};

class RecordingPanel : public PanelPart {
public:
    RecordingPanel(Journal& journal, Application& application) : journal_(journal), application_(application)
    {
    }
    void showPanel(int show) override
    {
        journal_.add("panel.show " + std::to_string(show));
        if (show == 0) {
            application_.setPanelPosition(300, 200); // a floating panel records its place as it hides
            startedAtExit = application_.started();
            if (onHide)
                onHide();
        }
        if (show == 1 && onShow)
            onShow();
    }
    void resizePanel(int, int) override {}
    void refreshPanel(bool rebuild) override
    {
        journal_.add(std::string("panel.refresh") + (rebuild ? " rebuild" : ""));
        if (onRefresh)
            onRefresh();
    }
    void closePanel() override { journal_.add("panel.close"); }
    void abandonWaits() override { journal_.add("panel.abandonWaits"); }

    std::function<void()> onShow;
    std::function<void()> onRefresh;
    std::function<void()> onHide;
    bool startedAtExit = false;

private:
    Journal& journal_;
    Application& application_;
};

class ApplicationTest : public testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        DWORD flags = 0x12;
        RegSetValueExA(key, "Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
        // The settings name the report host, which reaches the reporter once they are open.
        const char reportHost[] = "127.0.0.1:8123";
        RegSetValueExA(key, "ReportHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(reportHost),
                       sizeof reportHost);
        const char updateHost[] = "127.0.0.1:8080"; // the update server of this installation
        RegSetValueExA(key, "UpdateHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(updateHost),
                       sizeof updateHost);
        RegCloseKey(key);
        ApplicationParts parts;
        parts.crashReporter = &crash;
        parts.updater = &updater;
        parts.monitoring = &monitoring;
        parts.panel = &panel;
        application.setParts(parts);
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kKey); }

    // The parts outlive the application, which stops the updater as it goes.
    Journal journal;
    RecordingCrashReporter crash{journal};
    RecordingUpdater updater{journal};
    RecordingMonitoring monitoring{journal, application};
    RecordingPanel panel{journal, application};
    Application application;
};

// Runs `step` on the application's thread after `delay` ms, while any loop dispatches messages.
std::vector<std::function<void()>> pendingSteps;
void CALLBACK runPendingStep(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    if (pendingSteps.empty())
        return;
    auto step = std::move(pendingSteps.front());
    pendingSteps.erase(pendingSteps.begin());
    step();
}
void later(std::function<void()> step)
{
    pendingSteps.push_back(std::move(step));
    SetTimer(nullptr, 0, 100, runPendingStep);
}

BOOL CALLBACK countDialog(HWND window, LPARAM counter)
{
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::string(name) == "#32770" && IsWindowVisible(window))
        ++*reinterpret_cast<int*>(counter);
    return TRUE;
}

int countDialogs()
{
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), countDialog, reinterpret_cast<LPARAM>(&count));
    return count;
}

} // namespace

TEST_F(ApplicationTest, StartsAndStopsEveryPartInItsPlace)
{
    int shows = 0;
    bool iconWhileRunning = false;
    std::string tooltipWhileRunning;
    panel.onShow = [&] {
        if (++shows < 2)
            return; // the double click during start-up
        // The last start-up step; Exit is chosen once the loop runs.
        PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
        iconWhileRunning = test::trayIconExists(application.window(), TrayIcon::kIdentifier);
        tooltipWhileRunning = application.trayIcon().tooltip();
    };

    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));

    const std::vector<std::string> expected = {
        "crash.configure " + std::to_string(IDI_PROGRAM) + " /ralfin/report.php",
        "crash.reportHost 127.0.0.1:8123",
        "update.start Software\\Kavrin\\Nivo LastCheck 0 user",
        "monitoring.flags 18",
        "monitoring.startModel",
        "panel.show 1",
        "monitoring.startCapture",
        "monitoring.createMeters",
        "monitoring.refreshAddresses",
        "panel.show 1",
        "update.withdrawQuestions",
        "panel.show 0",
        "panel.close",
        "monitoring.stopCapture",
        "monitoring.stopModel",
    };
    EXPECT_EQ(expected, journal.calls);
    EXPECT_EQ("http://127.0.0.1:8080/data/update.php?p=nivo", updater.lastUrl);
    EXPECT_EQ("Nivo - Starting up", monitoring.tooltipWhileStarting);
    EXPECT_FALSE(monitoring.startedWhileStarting);
    EXPECT_TRUE(iconWhileRunning);
    EXPECT_EQ("Nivo [2.05]", tooltipWhileRunning);
    EXPECT_TRUE(panel.startedAtExit);
    // The values are saved before any part stops; the tray icon goes after the parts.
    EXPECT_EQ(0x12, monitoring.flagsSavedBeforeStop);
    EXPECT_EQ(200, monitoring.positionSavedBeforeStop);
    EXPECT_TRUE(monitoring.iconAtStop);
    EXPECT_EQ(300, registryValue("Position_X"));
    EXPECT_EQ(nullptr, application.window());
    EXPECT_EQ(0, std::string(application.className().c_str()).rfind("Halvo_{", 0));
    EXPECT_EQ(44u, application.className().length());
}

TEST_F(ApplicationTest, ConfigureWhileTheDialogIsOpenBringsItForward)
{
    int shows = 0;
    int dialogsAfterSecondConfigure = -1;
    HWND dialog = nullptr;
    panel.onShow = [&] {
        if (++shows != 2)
            return; // only once start-up is over
        PostMessageA(application.window(), WM_COMMAND, IDM_CONFIGURE, 0);
        later([&] {
            dialog = application.configDialog().window();
            PostMessageA(application.window(), WM_COMMAND, IDM_CONFIGURE, 0);
            later([&] {
                dialogsAfterSecondConfigure = countDialogs();
                SendMessageA(dialog, WM_COMMAND, IDC_CLOSE, 0);
                PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
            });
        });
    };

    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));
    EXPECT_NE(nullptr, dialog);
    EXPECT_EQ(1, dialogsAfterSecondConfigure);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(ApplicationTest, RefreshMessageAndChangedOptionsReachThePanel)
{
    int shows = 0;
    LRESULT refreshResult = 0;
    bool dialogVisibleAtHide = true;
    std::size_t journalBeforeDialog = 0;
    panel.onShow = [&] {
        if (++shows != 2)
            return; // only once start-up is over
        later([&] {
            // What the sampler posts once a second.
            refreshResult = SendMessageA(application.window(), Application::kPanelRefresh, 0, 0);
            journalBeforeDialog = journal.calls.size();
            PostMessageA(application.window(), WM_COMMAND, IDM_CONFIGURE, 0);
            later([&] {
                HWND dialog = application.configDialog().window();
                panel.onHide = [&, dialog] {
                    dialogVisibleAtHide = IsWindowVisible(dialog) != FALSE;
                    panel.onHide = nullptr;
                };
                SendMessageA(GetDlgItem(dialog, IDC_ALTERNATIVE_STYLE), BM_CLICK, 0,
                             0); // the alternative style, on in 0x12
                SendMessageA(dialog, WM_COMMAND, IDC_CLOSE, 0);
                PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
            });
        });
    };

    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));
    EXPECT_EQ(1, refreshResult);
    ASSERT_GT(journalBeforeDialog, 0u);
    ASSERT_GE(journal.calls.size(), journalBeforeDialog + 3);
    EXPECT_EQ("panel.refresh", journal.calls[journalBeforeDialog - 1]); // refreshed, not forced
    // The dialog hides itself, the panel goes under the old options and comes back under the new.
    const std::vector<std::string> afterDialog(
        journal.calls.begin() + static_cast<std::ptrdiff_t>(journalBeforeDialog),
        journal.calls.begin() + static_cast<std::ptrdiff_t>(journalBeforeDialog) + 3);
    EXPECT_EQ((std::vector<std::string>{"panel.show 0", "monitoring.flags 16", "panel.show 1"}), afterDialog);
    EXPECT_FALSE(dialogVisibleAtHide);
    EXPECT_EQ(0x10, registryValue("Flags")); // saved at exit, the higher bit kept
}

TEST_F(ApplicationTest, PanelLinkPostsTheRefreshMessageFromAnyThread)
{
    ApplicationPanelLink link(application);
    link.postRefresh(); // no main window yet: nothing is posted
    int shows = 0;
    std::size_t journalAtPost = 0;
    panel.onShow = [&] {
        if (++shows != 2)
            return; // only once start-up is over
        later([&] {
            journalAtPost = journal.calls.size();
            std::thread sampler([&] { link.postRefresh(); });
            sampler.join();
            PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
        });
    };

    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));
    ASSERT_GT(journalAtPost, 0u);
    ASSERT_GT(journal.calls.size(), journalAtPost);
    EXPECT_EQ("panel.refresh", journal.calls[journalAtPost]); // before Exit, which was posted after it
}

TEST_F(ApplicationTest, ExitWithChangedOptionsInTheOpenDialogMakesNoNewPanel)
{
    int shows = 0;
    std::size_t journalAtExit = 0;
    panel.onShow = [&] {
        if (++shows != 2)
            return; // only once start-up is over
        PostMessageA(application.window(), WM_COMMAND, IDM_CONFIGURE, 0);
        later([&] {
            SendMessageA(GetDlgItem(application.configDialog().window(), IDC_INTERNET_ADDRESS), BM_CLICK, 0,
                         0);
            journalAtExit = journal.calls.size();
            // Exit from the tray menu, which works while the dialog is open.
            PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
        });
    };

    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));
    ASSERT_GT(journalAtExit, 0u);
    const std::vector<std::string> atExit(journal.calls.begin() + static_cast<std::ptrdiff_t>(journalAtExit),
                                          journal.calls.end());
    // Exit inside the dialog's loop closes the dialog first, which hides the panel under the old
    // options and applies the new ones, but makes no new panel for the engine that stops next. Once
    // the dialog's handler has returned, the program exits with the new options saved.
    const std::vector<std::string> expected = {
        "update.withdrawQuestions", "panel.show 0",         "monitoring.flags 22",
        "panel.abandonWaits",       "panel.show 0",         "panel.close",
        "monitoring.stopCapture",   "monitoring.stopModel",
    };
    EXPECT_EQ(expected, atExit);
    EXPECT_EQ(nullptr, application.configDialog().window());
    EXPECT_EQ(22, registryValue("Flags"));
}

// Dispatches messages for `milliseconds`, as the waits for the browser control do.
void dispatchFor(std::int64_t milliseconds)
{
    Event never;
    never.create(true, false);
    waitPumping(never, milliseconds);
}

bool contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Start-up showing the panel, or a refresh, waits for the browser control while messages are
// dispatched, and Exit arrives during the wait. Shutting down there would stop the engine under the
// refresh (which holds the model's lock) or under start-up: it runs once that handler has returned.
class ExitInsideAnotherHandlerTest : public ApplicationTest, public testing::WithParamInterface<bool> {};

TEST_P(ExitInsideAnotherHandlerTest, RunsOnceThatHandlerHasReturned)
{
    const bool inStartUp = GetParam();
    bool stoppedInside = true;
    bool windowAfterWait = false;
    const auto exitDuringWait = [&] {
        PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
        dispatchFor(300);
        stoppedInside = contains(journal.calls, "monitoring.stopModel");
        windowAfterWait = IsWindow(application.window()) != FALSE;
    };
    panel.onShow = [&] {
        if (!contains(journal.calls, "monitoring.refreshAddresses"))
            return; // not yet the last start-up step
        if (inStartUp)
            exitDuringWait();
        else
            PostMessageA(application.window(), Application::kPanelRefresh, 0, 0);
    };
    panel.onRefresh = [&] {
        panel.onRefresh = nullptr;
        exitDuringWait();
    };

    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));
    EXPECT_TRUE(windowAfterWait);
    EXPECT_FALSE(stoppedInside);
    EXPECT_TRUE(contains(journal.calls, "panel.abandonWaits"));
    EXPECT_TRUE(contains(journal.calls, "monitoring.stopModel"));
    EXPECT_EQ(0x12, registryValue("Flags"));
}

INSTANTIATE_TEST_SUITE_P(StartUpAndRefresh, ExitInsideAnotherHandlerTest, testing::Bool());

TEST_F(ApplicationTest, EndOfTheSessionSavesTheSettings)
{
    int shows = 0;
    panel.onShow = [&] {
        if (++shows != 2)
            return; // only once start-up is over
        application.setFlags(0x5);
        application.setPanelPosition(40, 50);
        SendMessageA(application.window(), WM_ENDSESSION, TRUE, 0);
        EXPECT_EQ(5, registryValue("Flags"));
        EXPECT_EQ(40, registryValue("Position_X"));
        EXPECT_EQ(50, registryValue("Position_Y"));
        PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
    };
    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));
}

} // namespace nivo
