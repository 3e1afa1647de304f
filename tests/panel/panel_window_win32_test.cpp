// The panel window under Wine, which has no HTML engine here: the control cannot make a page, so the
// window must be destroyed while it is created, nothing is shown, and the program runs on.
#include "panel/panel_window.h"

#include "base/clock.h"
#include "capture/capture_manager.h"
#include "panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace nivo {

using fakes::PanelModel;

namespace {

class RecordingApplication : public PanelApplication {
public:
    std::uint32_t flags() override { return flagWord; }
    void setFlags(std::uint32_t flags) override { flagWord = flags; }
    const char* title() override { return "Nivo"; }
    void panelPosition(std::int32_t& x, std::int32_t& y) override
    {
        x = 100;
        y = 200;
    }
    void setPanelPosition(std::int32_t, std::int32_t) override { ++positionsSaved; }
    void hiddenItemsChanged() override {}
    void postRefresh() override { ++refreshesPosted; }

    std::uint32_t flagWord = 0;
    int positionsSaved = 0;
    int refreshesPosted = 0;
};

// An enumeration procedure (stdcall on 32-bit Windows, so no lambda).
BOOL CALLBACK countVisible(HWND window, LPARAM counter)
{
    if (IsWindowVisible(window))
        ++*reinterpret_cast<int*>(counter);
    return TRUE;
}

int visibleThreadWindows()
{
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), countVisible, reinterpret_cast<LPARAM>(&count));
    return count;
}

// The capture manager as the panel window uses it.
class ManagerCapture final : public PanelCapture {
public:
    explicit ManagerCapture(CaptureManager& manager) : manager_(manager) {}
    HiddenItemList& hiddenItems() override { return manager_.hiddenItems(); }
    void toggleExpand(std::uint32_t index) override { manager_.toggleExpand(index); }
    void collapseAll() override { manager_.collapseAll(); }

private:
    CaptureManager& manager_;
};

struct PanelUnderWine : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        adapter = &m.addAdapter("LAN", "10.0.0.1", true); // an expanded adapter, as if clicked
        m.addMeter(kObjectCollapsed | kObjectCpu);
    }
    void TearDown() override
    {
        panel.closePanel();
        OleUninitialize();
    }

    PanelModel m;
    MonitorObject* adapter = nullptr;
    CaptureManager capture{m.model, CaptureServices{}};
    ManagerCapture panelCapture{capture};
    RecordingApplication application;
    PanelWindow panel{m.model, panelCapture, application};
};

} // namespace

TEST_F(PanelUnderWine, WindowIsDestroyedDuringCreationAndNothingShows)
{
    for (std::uint32_t flags : {0u, option_flag::kNoSlide}) {
        application.flagWord = flags;
        adapter->flags = 0;
        const std::uint64_t before = tickCount64();
        panel.showPanel(1);
        const std::uint64_t took = tickCount64() - before;
        std::printf("showPanel(1) with Flags %u: %llu ms, browser %s\n", flags,
                    static_cast<unsigned long long>(took), panel.browser().hasBrowser() ? "kept" : "none");
        EXPECT_FALSE(panel.exists());
        EXPECT_EQ(nullptr, panel.slider().window());
        EXPECT_EQ(0, visibleThreadWindows());
        // The destruction ran: every adapter collapsed, the control released.
        EXPECT_EQ(kObjectCollapsed, adapter->flags);
        EXPECT_FALSE(panel.browser().hasBrowser());
        // A navigation that never completes is waited for a few seconds at most.
        EXPECT_LT(took, static_cast<std::uint64_t>(BrowserHost::kNavigateTimeout + 3000));
    }
    // Nothing is left to refresh, hide or resize, and the thread's messages still flow.
    EXPECT_FALSE(panel.refresh(false));
    panel.showPanel(0);
    panel.resizePanel(100, 100);
    EXPECT_EQ(0, application.positionsSaved);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP + 7, 0, 0));
    MSG message{};
    EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_APP + 7, WM_APP + 7, PM_REMOVE));
}

TEST_F(PanelUnderWine, RefreshIsPostedOnlyWhileThePanelExists)
{
    m.model.setPanelNotifier(&panel);
    m.model.tick(); // the sampler's step ends with the notice
    EXPECT_EQ(0, application.refreshesPosted);
    m.model.setPanelNotifier(nullptr);
}

} // namespace nivo
