// The application with the engine and the real panel, put together as Nivo.exe does, under Wine: the
// control has no HTML engine here, so the last start-up step cannot make the panel, and the program
// runs on with its tray icon, menu and configuration dialog.
#include "app/engine_monitoring.h"
#include "app/panel_links.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>

namespace nivo {

namespace {

constexpr const char* kKey = "Software\\Kavrin\\Nivo";

bool trayIconExists(HWND window)
{
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = TrayIcon::kIdentifier;
    return window != nullptr && Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
}

// Calls the test's probe every 200 ms on the application's thread, from whatever loop runs.
std::function<bool()> probe;
void CALLBACK runProbe(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (probe && probe())
        KillTimer(nullptr, timer);
}

CaptureServices servicesWith(PanelNotifierRelay& relay)
{
    CaptureServices services;  // no capture backends or counters: only the model and the panel matter here
    services.panel = &relay;
    services.messages = &relay;
    return services;
}

struct ApplicationWithPanel : ::testing::Test {
    void SetUp() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
        relay.setPanel(&panel);
        ApplicationParts parts;
        parts.monitoring = &engine;
        parts.hiddenItems = &engine;
        parts.panel = &panel;
        application.setParts(parts);
    }
    void TearDown() override
    {
        probe = nullptr;
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    }

    Application application;
    PanelNotifierRelay relay;
    EngineMonitoring engine{servicesWith(relay), application.settings()};
    ApplicationPanelLink link{application};
    PanelWindow panel{engine.model(), engine.manager(), link};
};

}  // namespace

TEST_F(ApplicationWithPanel, StartUpWithoutAPanelRunsOnWithTrayMenuAndDialog)
{
    bool iconWhileRunning = false;
    bool panelWhileRunning = true;
    std::size_t objectsWhileRunning = 0;
    int hiddenRowsAfterHide = -1;
    int step = 0;
    probe = [&] {
        if (!application.started())
            return false;
        HWND dialog = application.configDialog().window();
        if (step == 0) {
            iconWhileRunning = trayIconExists(application.window());
            panelWhileRunning = panel.exists();
            objectsWhileRunning = engine.model().objects().count();
            PostMessageA(application.window(), WM_COMMAND, Application::kCommandConfigure, 0);
            step = 1;
        } else if (step == 1 && dialog != nullptr) {
            // A Hide from the panel refills the open dialog's list.
            engine.manager().hiddenItems().hideItem("HTTP");
            link.hiddenItemsChanged();
            hiddenRowsAfterHide = static_cast<int>(SendMessageA(GetDlgItem(dialog, 1001), LVM_GETITEMCOUNT, 0, 0));
            SendMessageA(dialog, WM_COMMAND, 1003, 0);
            PostMessageA(application.window(), WM_COMMAND, Application::kCommandExit, 0);
            step = 2;
            return true;
        }
        return false;
    };
    SetTimer(nullptr, 0, 200, runProbe);

    const std::uint64_t before = GetTickCount64();
    EXPECT_EQ(0, application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr));
    std::printf("Nivo's run with the panel under Wine: %llu ms\n",
                static_cast<unsigned long long>(GetTickCount64() - before));
    EXPECT_EQ(2, step);
    EXPECT_TRUE(iconWhileRunning);
    EXPECT_FALSE(panelWhileRunning);
    EXPECT_EQ(2u, objectsWhileRunning);  // the two meters (no adapters without capture services)
    EXPECT_EQ(1, hiddenRowsAfterHide);
    EXPECT_FALSE(panel.exists());
}

}  // namespace nivo
