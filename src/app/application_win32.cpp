#include "app/application.h"

#include "app/command_line.h"
#include "app/update_services.h"
#include "base/handler_scope.h"
#include "base/module.h"
#include "base/window_helpers.h"
#include "crash/crash_reporter.h"
#include "resource.h"

#include <ole2.h>

namespace nivo {

namespace {

constexpr const char* kProductName = "Nivo";

} // namespace

Application::~Application()
{
    settings_.close();
    if (parts_.updater != nullptr)
        parts_.updater->stop();
    configDialog_.reportList().detach();
}

LRESULT Application::onCreate()
{
    CommandLine commandLine;
    started_ = 0;
    stopping_ = false;
    OleInitialize(nullptr);
    if (parts_.crashReporter != nullptr)
        parts_.crashReporter->configure(IDI_PROGRAM, configuredReportHost(nullptr).c_str(), kReportPath,
                                        nullptr, nullptr);

    commandLine.addSwitch("p", SwitchKind::Flag, 0);
    commandLine.parse(); // unknown switches are ignored
    openSettings(commandLine.switchValue("p"));
    // The reporter was configured before the settings existed; they may name another report host.
    if (parts_.crashReporter != nullptr)
        parts_.crashReporter->setReportHost(configuredReportHost(&settings_).c_str());
    title_ = versionTitle(kProductName);
    // A refused icon is added when the taskbar announces itself.
    static_cast<void>(trayIcon_.add(window_, IDI_TRAY, kTrayCallback, "Nivo - Starting up", instance_));

    flags_ = static_cast<std::uint32_t>(settings_.getInt("Flags", 0));
    positionX_ = settings_.getInt("Position_X", 0);
    positionY_ = settings_.getInt("Position_Y", 0);
    if (settings_.getInt("AutoUpdate", 1) == 1)
        startUpdateCheck();

    if (MonitoringPart* monitoring = parts_.monitoring) {
        monitoring->applyFlags(flags_);
        monitoring->startModel();
        monitoring->startCapture();
        monitoring->createMeters();
        monitoring->refreshAddresses();
    }

    static_cast<void>(trayIcon_.setTooltip(title_.c_str())); // kept for an icon added later
    prepareTrayMenu();
    showPanel(1);
    started_ = 1;
    return 0;
}

void Application::openSettings(std::int64_t portableSwitch)
{
    portable_ = isPortableMode(portableSwitch, moduleDirectory().c_str());
    settings_.open(portable_ ? SettingsMode::IniFile : SettingsMode::Registry, kSettingsKeyPath,
                   modulePath().c_str());
}

void Application::startUpdateCheck()
{
    if (parts_.updater == nullptr)
        return;
    UpdateCheckRequest request;
    request.url = configuredUpdateUrl(&settings_);
    request.window = window_;
    request.currentUserRoot = true;
    request.keyPath = kSettingsKeyPath;
    request.lastCheckName = "LastCheck";
    request.modeFlags = portable_ ? AutoUpdater::kPortable : 0;
    parts_.updater->start(request);
}

void Application::prepareTrayMenu()
{
    if (!trayMenu_.load(IDR_TRAY_MENU, window_, instance_))
        return; // no menu: a right click shows nothing
    // An item whose icon cannot be loaded is shown without one.
    static_cast<void>(trayMenu_.setItemIcon(IDM_SHOW, true, IDI_SHOW));
    static_cast<void>(trayMenu_.setItemIcon(IDM_CONFIGURE, true, IDI_CONFIGURE));
    static_cast<void>(trayMenu_.setItemIcon(IDM_EXIT, true, IDI_EXIT));
    static_cast<void>(trayMenu_.setDefaultItem(IDM_SHOW, true));
}

void Application::saveSettings()
{
    settings_.setInt("Flags", static_cast<std::int32_t>(flags_));
    settings_.setInt("Position_X", positionX_);
    settings_.setInt("Position_Y", positionY_);
}

LRESULT Application::onDestroy()
{
    started_ = 0;
    stopping_ = true;
    KillTimer(window_, kExitTimer);
    // The dialog applies its options as it closes: closed first, so that they are saved.
    configDialog_.close(0);
    saveSettings();
    if (parts_.panel != nullptr)
        parts_.panel->closePanel();
    if (parts_.monitoring != nullptr) {
        parts_.monitoring->stopCapture();
        parts_.monitoring->stopModel();
    }
    trayIcon_.remove();
    trayMenu_.destroy();
    OleUninitialize();
    PostQuitMessage(0);
    return 0;
}

LRESULT Application::onCommand(int id, WPARAM, LPARAM)
{
    switch (id) {
    case IDM_SHOW:
        showPanel(1);
        return 1;
    case IDM_CONFIGURE:
        openConfigDialog();
        return 1;
    case IDM_EXIT:
        requestExit();
        return 1;
    default:
        return 0;
    }
}

void Application::requestExit()
{
    if (stopping_ || window_ == nullptr)
        return;
    if (parts_.updater != nullptr)
        parts_.updater->withdrawQuestions(); // its box would hold Exit until the user answers
    // Inside another handler (start-up, a refresh waiting for the page, the configuration dialog, a
    // message box) shut-down would tear down what that handler still uses, or wait for a lock it
    // holds: ask again once it has returned.
    if (HandlerScope::depth() > 1) {
        exitPending_ = true;
        configDialog_.close(0);
        if (parts_.panel != nullptr)
            parts_.panel->abandonWaits();
        SetTimer(window_, kExitTimer, kExitRetryMilliseconds, nullptr);
        return;
    }
    exitNow();
}

void Application::exitNow()
{
    KillTimer(window_, kExitTimer);
    exitPending_ = false;
    showPanel(0); // a free-floating panel records its position as it hides
    close();
}

LRESULT Application::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (wParam != kExitTimer)
            break;
        if (exitPending_ && HandlerScope::depth() == 1)
            exitNow();
        return 0;
    case WM_ENDSESSION:
        // The session ends without a WM_DESTROY reaching this window.
        if (wParam != 0)
            saveSettings();
        return 0;
    case kTrayCallback:
        return onTrayCallback(wParam, lParam);
    case kPanelRefresh:
        if (parts_.panel != nullptr)
            parts_.panel->refreshPanel(false);
        return 1;
    case WM_DRAWITEM:
        return trayMenu_.drawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_MEASUREITEM:
        return trayMenu_.measureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    default:
        break;
    }
    return MainWindow::handleMessage(message, wParam, lParam);
}

LRESULT Application::onTrayCallback(UINT_PTR wParam, LPARAM lParam)
{
    switch (lParam) {
    case WM_LBUTTONDBLCLK:
        showPanel(1);
        return 1;
    case WM_RBUTTONDOWN:
        // No menu while the program starts or stops.
        if (started_ == 1)
            trayMenu_.show(nullptr);
        return 1;
    default:
        return MainWindow::handleMessage(kTrayCallback, wParam, lParam);
    }
}

void Application::openConfigDialog()
{
    if (configDialog_.window() != nullptr) {
        bringToFront(configDialog_.window());
        return;
    }
    configDialog_.run(instance_);
}

void Application::showPanel(int show)
{
    // The configuration dialog, closed for Exit, shows the panel again when its options changed; a
    // panel made then would outlive the engine it shows, or hold up the exit.
    if (show != 0 && (stopping_ || exitPending_))
        return;
    if (parts_.panel != nullptr)
        parts_.panel->showPanel(show);
}

void Application::resizePanel(int width, int height)
{
    if (parts_.panel != nullptr)
        parts_.panel->resizePanel(width, height);
}

void Application::refreshPanel()
{
    if (parts_.panel != nullptr)
        parts_.panel->refreshPanel(false);
}

void Application::postPanelRefresh() const
{
    if (window_ != nullptr)
        PostMessageA(window_, kPanelRefresh, 0, 0);
}

void Application::setFlags(std::uint32_t flags)
{
    flags_ = flags;
    if (parts_.monitoring != nullptr)
        parts_.monitoring->applyFlags(flags);
}

} // namespace nivo
