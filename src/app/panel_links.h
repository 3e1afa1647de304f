#pragma once
// The links between the application shell, the traffic engine and the panel (Windows only).
// app/entry_win32.cpp puts them together.
#include "app/application.h"
#include "panel/panel_window.h"

namespace nivo {

// The application's side of the panel: the option word, the title, the free-floating position, the
// configuration dialog's hidden list and the refresh message to the main window.
class ApplicationPanelLink final : public PanelApplication {
public:
    explicit ApplicationPanelLink(Application& application) : application_(application) {}

    std::uint32_t flags() override { return application_.flags(); }
    void setFlags(std::uint32_t flags) override { application_.setFlags(flags); }
    const char* title() override { return application_.title().c_str(); }
    void panelPosition(std::int32_t& x, std::int32_t& y) override
    {
        x = application_.panelX();
        y = application_.panelY();
    }
    void setPanelPosition(std::int32_t x, std::int32_t y) override { application_.setPanelPosition(x, y); }
    void hiddenItemsChanged() override
    {
        if (application_.configDialog().window() != nullptr)
            application_.configDialog().fillHiddenList();
    }
    void postRefresh() override { application_.postPanelRefresh(); }

private:
    Application& application_;
};

// The panel window as the application shell drives it.
class PanelWindowPart final : public PanelPart {
public:
    explicit PanelWindowPart(PanelWindow& panel) : panel_(panel) {}

    void showPanel(int show) override { panel_.showPanel(show); }
    void resizePanel(int width, int height) override { panel_.resizePanel(width, height); }
    void refreshPanel(bool rebuild) override { panel_.refresh(rebuild); }
    void closePanel() override { panel_.closePanel(); }
    void abandonWaits() override { panel_.abandonWaits(); }

private:
    PanelWindow& panel_;
};

using PanelNotifierRelay = PanelRelay<PanelWindow>;

} // namespace nivo
