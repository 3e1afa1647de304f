// The application with the engine and the real panel, put together as Nivo.exe does, under Wine: the
// control has no HTML engine here, so the last start-up step cannot make the panel, and the program
// runs on with its tray icon, menu and configuration dialog. The page's calls are made through the
// host's window.external, as the control would make them.
#include "app/engine_monitoring.h"
#include "app/panel_links.h"
#include "resource.h"

#include "tray_icon_probe_win32.h"
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace nivo {

namespace {

constexpr const char* kKey = "Software\\Kavrin\\Nivo";

bool registryValueExists(const char* key, const char* name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
           ERROR_SUCCESS;
}

// Calls the test's probe every 200 ms on the application's thread, from whatever loop runs. A probe
// that opens a modal loop itself is not entered again meanwhile.
std::function<bool()> probe;
bool probing = false;
void CALLBACK runProbe(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (!probe || probing)
        return;
    probing = true;
    if (probe())
        KillTimer(nullptr, timer);
    probing = false;
}

// Message boxes of this thread are answered as the user would: Yes to a question, OK to a notice.
std::vector<std::string> answeredBoxes;
BOOL CALLBACK answerBox(HWND window, LPARAM)
{
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    const bool question = GetDlgItem(window, IDYES) != nullptr;
    if (std::string(name) != "#32770" || !IsWindowVisible(window) || (!question && !GetDlgItem(window, IDOK)))
        return TRUE;
    char text[1024] = {};
    GetWindowTextA(GetDlgItem(window, 0xFFFF), text, sizeof text); // the message box's text
    answeredBoxes.emplace_back(text);
    PostMessageA(window, WM_COMMAND, question ? IDYES : IDOK, 0);
    return TRUE;
}
void CALLBACK answerBoxes(HWND, UINT, UINT_PTR, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), answerBox, 0);
}

// Ends the test program when the application hangs, instead of waiting for good.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::printf("the application hung; ending the test program\n");
                  std::fflush(stdout);
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

CaptureServices servicesWith(PanelNotifierRelay& relay)
{
    CaptureServices services; // no capture backends or counters: only the model and the panel matter here
    services.panel = &relay;
    services.messages = &relay;
    return services;
}

struct ApplicationWithPanel : ::testing::Test {
    void SetUp() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
        answeredBoxes.clear();
        relay.setPanel(&panel);
        ApplicationParts parts;
        parts.monitoring = &engine;
        parts.hiddenItems = &engine;
        parts.panel = &panelPart;
        application.setParts(parts);
    }
    void TearDown() override
    {
        probe = nullptr;
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    }

    // Runs the application with the probe until Exit; true when it ended as a program does.
    bool run()
    {
        Watchdog watchdog(std::chrono::seconds(60));
        const UINT_PTR probeTimer = SetTimer(nullptr, 0, 200, runProbe);
        const UINT_PTR answerTimer = SetTimer(nullptr, 0, 100, answerBoxes);
        const int result = application.run(GetModuleHandleA(nullptr), SW_HIDE, nullptr);
        KillTimer(nullptr, probeTimer);
        KillTimer(nullptr, answerTimer);
        return result == 0 && application.window() == nullptr;
    }

    // An adapter the user expanded, with the items "HTTP" (shown first) and "DNS".
    MonitorObject& addExpandedAdapter()
    {
        auto* object = new MonitorObject;
        object->flags = 0; // expanded
        object->adapter = &entry;
        object->addressText = "10.0.0.1";
        object->items.prepend(new TrafficItem("DNS"));
        object->items.prepend(new TrafficItem("HTTP"));
        engine.model().addObject(object); // at the front: position 0
        return *object;
    }

    // window.external as the control reaches it, bound to the panel as createBrowser binds it.
    ComPtr<IDispatch> external()
    {
        panel.browser().bindExternal(&PanelWindow::lookupName, &PanelWindow::invoke, &panel);
        ComPtr<IDocHostUIHandler> handler;
        ComPtr<IDispatch> dispatch;
        if (SUCCEEDED(panel.browser().queryInterface(IID_IDocHostUIHandler,
                                                     reinterpret_cast<void**>(handler.GetAddressOf()))))
            handler->GetExternal(&dispatch);
        return dispatch;
    }

    // A script call: false when the name is unknown.
    static bool call(IDispatch* external, const wchar_t* name, std::optional<std::int32_t> argument = {})
    {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        if (FAILED(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
            return false;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = argument.value_or(0);
        DISPPARAMS parameters{argument ? &value : nullptr, nullptr, argument ? 1u : 0u, 0};
        return SUCCEEDED(external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                          nullptr, nullptr, nullptr));
    }

    AdapterEntry entry; // outlives the engine, whose objects refer to it
    Application application;
    PanelNotifierRelay relay;
    EngineMonitoring engine{servicesWith(relay), application.settings()};
    ApplicationPanelLink link{application};
    PanelWindow panel{engine.model(), engine, link};
    PanelWindowPart panelPart{panel};
};

} // namespace

TEST_F(ApplicationWithPanel, StartUpWithoutAPanelRunsOnWithTrayMenuAndDialog)
{
    bool iconWhileRunning = false;
    bool panelWhileRunning = true;
    std::size_t objectsWhileRunning = 0;
    int hiddenRowsAfterHide = -1;
    bool hiddenSaved = false;
    int step = 0;
    probe = [&] {
        if (!application.started())
            return false;
        HWND dialog = application.configDialog().window();
        if (step == 0) {
            iconWhileRunning = test::trayIconExists(application.window(), TrayIcon::kIdentifier);
            panelWhileRunning = panel.exists();
            objectsWhileRunning = engine.model().objects().count();
            addExpandedAdapter();
            PostMessageA(application.window(), WM_COMMAND, IDM_CONFIGURE, 0);
            step = 1;
        } else if (step == 1 && dialog != nullptr) {
            // A double click on the first item row of the page hides it (after the question) and
            // refills the open dialog's list.
            ComPtr<IDispatch> page = external();
            EXPECT_TRUE(page && call(page.Get(), L"Hide", 0));
            hiddenRowsAfterHide =
                static_cast<int>(SendMessageA(GetDlgItem(dialog, IDC_HIDDEN_LIST), LVM_GETITEMCOUNT, 0, 0));
            hiddenSaved = registryValueExists("Software\\Kavrin\\Nivo\\Hide", "HTTP");
            SendMessageA(dialog, WM_COMMAND, IDC_CLOSE, 0);
            PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
            step = 2;
            return true;
        }
        return false;
    };

    const std::uint64_t before = GetTickCount64();
    EXPECT_TRUE(run());
    std::printf("Nivo's run with the panel under Wine: %llu ms\n",
                static_cast<unsigned long long>(GetTickCount64() - before));
    EXPECT_EQ(2, step);
    EXPECT_TRUE(iconWhileRunning);
    EXPECT_FALSE(panelWhileRunning);
    EXPECT_EQ(2u, objectsWhileRunning); // the two meters (no adapters without capture services)
    EXPECT_EQ(std::vector<std::string>{"你想隐藏HTTP流量？"}, answeredBoxes);
    EXPECT_EQ(1, hiddenRowsAfterHide);
    EXPECT_TRUE(hiddenSaved);
    EXPECT_FALSE(panel.exists());
}

TEST_F(ApplicationWithPanel, PageCallsExpandCollapseAndMoveThroughTheEngineAndTheOptions)
{
    std::vector<std::uint32_t> adapterFlags; // after each Expand
    std::uint32_t meterFlags = 0;
    std::uint32_t flagsAfterMoveDown = 0;
    bool lowerCaseKnown = true;
    probe = [&] {
        if (!application.started())
            return false;
        MonitorObject& adapter = addExpandedAdapter();
        ComPtr<IDispatch> page = external();
        if (!page) {
            ADD_FAILURE() << "no window.external";
        } else {
            lowerCaseKnown = call(page.Get(), L"expand", 0);
            call(page.Get(), L"Expand", 0); // collapses: the capture stops
            adapterFlags.push_back(adapter.flags);
            call(page.Get(), L"Expand", 0); // no capture backend here: the notice, and it stays collapsed
            adapterFlags.push_back(adapter.flags);
            call(page.Get(), L"Expand", 1); // the CPU meter does not expand
            meterFlags = engine.model().objects().next(&adapter)->flags;
            call(page.Get(), L"MoveDown"); // the panel is placed freely from now on
            flagsAfterMoveDown = application.flags();
            call(page.Get(), L"MoveUp");
            call(page.Get(), L"Close"); // no panel window: nothing to hide
        }
        PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
        return true;
    };

    EXPECT_TRUE(run());
    EXPECT_FALSE(lowerCaseKnown);
    EXPECT_EQ((std::vector<std::uint32_t>{kObjectCollapsed, kObjectCollapsed}), adapterFlags);
    EXPECT_EQ(std::vector<std::string>{CaptureManager::kMessageNoRights}, answeredBoxes);
    EXPECT_EQ(kObjectCollapsed | kObjectCpu, meterFlags);
    EXPECT_EQ(static_cast<std::uint32_t>(option_flag::kNoSlide), flagsAfterMoveDown);
    DWORD saved = 0;
    DWORD size = sizeof saved;
    EXPECT_EQ(ERROR_SUCCESS,
              RegGetValueA(HKEY_CURRENT_USER, kKey, "Flags", RRF_RT_REG_DWORD, nullptr, &saved, &size));
    EXPECT_EQ(static_cast<DWORD>(option_flag::kNoSlide), saved);
}

// Show makes a new panel, whose first page waits for the control while messages are dispatched;
// an Exit chosen meanwhile must end the program, not leave it waiting for itself.
TEST_F(ApplicationWithPanel, ExitWhileThePanelIsBeingMadeEndsTheProgram)
{
    int step = 0;
    bool exitDuringCreation = false;
    int probes = 0;
    probe = [&] {
        if (!application.started())
            return false;
        if (step == 0) {
            PostMessageA(application.window(), Application::kTrayCallback, TrayIcon::kIdentifier,
                         WM_LBUTTONDBLCLK);
            step = 1;
            return false;
        }
        // The probe runs inside the panel's wait while the window is being made.
        exitDuringCreation = panel.exists();
        if (!exitDuringCreation && ++probes < 40)
            return false;
        PostMessageA(application.window(), WM_COMMAND, IDM_EXIT, 0);
        return true;
    };

    const std::uint64_t before = GetTickCount64();
    EXPECT_TRUE(run());
    std::printf("Exit during the panel's creation ended the run after %llu ms\n",
                static_cast<unsigned long long>(GetTickCount64() - before));
    EXPECT_TRUE(exitDuringCreation) << "the panel's creation was over before the probe saw it";
    EXPECT_FALSE(panel.exists());
    EXPECT_FALSE(test::trayIconExists(application.window(), TrayIcon::kIdentifier));
    EXPECT_TRUE(registryValueExists(kKey, "Flags"));
    EXPECT_EQ(0u, engine.model().objects().count()); // the engine stopped
}

} // namespace nivo
