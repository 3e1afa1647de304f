#pragma once
// Application: the program's hidden main window and the owner of the shell's pieces. All start-up
// work runs while the window is created (`onCreate`), all shut-down work while it is destroyed
// (`onDestroy`); in between the message loop serves the tray icon, its menu and the panel refresh.
// Pieces that live in other subsystems plug in through `ApplicationParts`. Windows only.
#include "app/application_parts.h"
#include "app/config_dialog.h"
#include "app/main_window.h"
#include "app/tray_icon.h"
#include "app/tray_menu.h"
#include "settings/settings_store.h"

#include <cstdint>

namespace nivo {

class Application : public MainWindow, public ConfigDialogHost {
public:
    // The program's own messages to the main window; their numbers are documented. The commands are
    // those of the tray menu (resource.h).
    enum Message : UINT {
        kTrayCallback = WM_APP + 1, // the notification icon's mouse events, the mouse message in lParam
        kPanelRefresh = WM_APP + 2, // refreshes the panel; posted from any thread
    };

    Application() = default;
    ~Application() override;

    // Before `run`: the pieces that exist in this program.
    void setParts(const ApplicationParts& parts) { parts_ = parts; }

    void showPanel(int show) override;
    void resizePanel(int width, int height);
    void openConfigDialog();
    // Exit: at once when nothing else of the program is running on this thread; else as soon as
    // the running handlers have returned (the configuration dialog is closed for it meanwhile).
    void requestExit();
    bool started() const { return started_ != 0; }

    // The panel placement records where a free-floating panel was.
    void setPanelPosition(std::int32_t x, std::int32_t y)
    {
        positionX_ = x;
        positionY_ = y;
    }
    std::int32_t panelX() const { return positionX_; }
    std::int32_t panelY() const { return positionY_; }

    // ConfigDialogHost, and what the panel and the other pieces read.
    const String& title() const override { return title_; }
    std::uint32_t flags() const override { return flags_; }
    void setFlags(std::uint32_t flags) override;
    void refreshPanel() override;
    // Any thread: asks the main window, when there is one, for a refresh of the panel.
    void postPanelRefresh() const;
    SettingsStore& settings() override { return settings_; }
    HiddenItemsPart* hiddenItems() override { return parts_.hiddenItems; }
    UpdatePart* updater() override { return parts_.updater; }
    ConfigDialog& configDialog() { return configDialog_; }
    TrayIcon& trayIcon() { return trayIcon_; }

protected:
    LRESULT onCreate() override;
    LRESULT onCommand(int id, WPARAM wParam, LPARAM lParam) override;
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT onDestroy() override;

private:
    static constexpr UINT_PTR kExitTimer = 1; // retries a deferred Exit
    static constexpr UINT kExitRetryMilliseconds = 50;

    LRESULT onTrayCallback(UINT_PTR wParam, LPARAM lParam);
    void exitNow();
    void saveSettings();
    void openSettings(std::int64_t portableSwitch);
    void startUpdateCheck();
    void prepareTrayMenu();

    // In construction order; the pieces of other subsystems are reached through `parts_`.
    TrayIcon trayIcon_;
    TrayMenu trayMenu_;
    String title_;
    ConfigDialog configDialog_{*this};
    std::int32_t started_ = 0;
    bool stopping_ = false;    // from the start of shut-down: no panel is made any more
    bool exitPending_ = false; // Exit was chosen inside another handler; no panel is made either
    std::int32_t positionX_ = 0;
    std::int32_t positionY_ = 0;
    std::uint32_t flags_ = 0;
    SettingsStore settings_;
    bool portable_ = false;
    ApplicationParts parts_;
};

static_assert(Application::kTrayCallback == 32769 && Application::kPanelRefresh == 32770);

} // namespace nivo
