#pragma once
// PanelWindow: the panel's top-level window (dialog IDD_PANEL, a borderless tool window) with the browser
// host, the page refresh, window.external, the slide animation and the drag. Windows only.
//
// The application drives it (start-up ends with showPanel(1), the application's refresh message
// refreshes, Exit hides, shut-down closes), and it is the PanelNotifier and UserMessages of the traffic
// engine.
#include "model/traffic_model.h"
#include "panel/browser_document.h"
#include "panel/browser_host.h"
#include "panel/page_templates.h"
#include "panel/panel_drag.h"
#include "panel/panel_external.h"
#include "panel/panel_refresh.h"
#include "panel/panel_slider_win32.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace nivo {

// What the panel needs from the application.
class PanelApplication {
public:
    virtual ~PanelApplication() = default;
    virtual std::uint32_t flags() = 0;                                // the option word "Flags"
    virtual void setFlags(std::uint32_t flags) = 0;                   // saved at exit
    virtual const char* title() = 0;                                  // caption of the hide question
    virtual void panelPosition(std::int32_t& x, std::int32_t& y) = 0; // "Position_X", "Position_Y"
    virtual void setPanelPosition(std::int32_t x, std::int32_t y) = 0;
    virtual void hiddenItemsChanged() = 0; // refill the configuration dialog's list when it is open
    // Any thread (the sampler's too): has the application refresh the panel on its own thread.
    virtual void postRefresh() = 0;
};

class PanelWindow : public PanelNotifier, public UserMessages, private PanelActions, private PanelSizing {
public:
    PanelWindow(TrafficModel& model, PanelCapture& capture, PanelApplication& application);
    ~PanelWindow() override;
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    // As the application calls it.
    void showPanel(int show) override;
    void resizePanel(int width, int height) override;
    // Destroys the window at once, without sliding and without recording the position.
    void closePanel();
    // Ends a wait for the browser control now running, as failed (the program is exiting).
    void abandonWaits() { browser_.abandonWait(); }

    // The refresh; false when the page had to be rebuilt and could not be. `force` only for the first
    // refresh of a new window.
    bool refresh(bool force);

    HWND window() const { return window_; }
    bool exists() const { return window_ != nullptr; }
    BrowserHost& browser() { return browser_; }
    PanelSlider& slider() { return slider_; }

    // PanelNotifier: both do nothing while there is no panel window.
    void postRefresh() override;
    void refreshPanel() override { refresh(false); }
    // UserMessages: the capture failure message, owned by the panel window when there is one.
    void showWarning(const char* text) override;

    // window.external as createBrowser binds it: the name lookup, and the invoke with this panel as
    // the user value.
    static bool lookupName(const wchar_t* name, DISPID& id);
    static bool invoke(DISPID id, DISPPARAMS* arguments, void* user);

private:
    bool docked() { return (application_.flags() & option_flag::kNoSlide) == 0; }
    HWND createWindow();
    bool onCreate(HWND window);
    void onDestroy();
    static INT_PTR CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);

    // PanelActions (window.external)
    void toggleExpand(std::uint32_t index) override;
    bool askYesNo(const char* text) override;
    void hiddenItemsChanged() override { application_.hiddenItemsChanged(); }
    std::uint32_t flags() override { return application_.flags(); }
    void setFlags(std::uint32_t flags) override { application_.setFlags(flags); }
    void startDrag() override;
    void stopDrag() override { drag_.stop(); }
    void postCall(std::int32_t id, std::optional<std::int32_t> argument) override;
    // PanelSizing (the refresh)
    void setControlRect(std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) override;
    void sizeHiddenWindow(std::int32_t width, std::int32_t height) override;

    // A page call posted by postCall: wParam the id (kHasArgument when lParam carries the argument).
    static constexpr UINT kPageCall = WM_APP + 10;
    static constexpr WPARAM kHasArgument = 0x10000;

    TrafficModel& model_;
    PanelCapture& capture_;
    PanelApplication& application_;
    std::atomic<HWND> window_{nullptr}; // read by postRefresh on the sampler thread
    BrowserHost browser_;
    ResourcePageTemplates templates_;
    PanelRefresh refresh_;
    PanelExternal external_;
    PanelSlider slider_;
    PanelDrag drag_;
    BrowserDocument document_;
    bool writingPage_ = false; // the page is being made or refreshed (it may wait for the control)
};

} // namespace nivo
