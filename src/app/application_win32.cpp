#include "app/application.h"

#include "app/command_line.h"
#include "app/update_services.h"
#include "base/module.h"
#include "base/window_helpers.h"
#include "crash/crash_reporter.h"

#include <ole2.h>

namespace nivo {

namespace {

constexpr int kProgramIcon = 103;
constexpr int kTrayIcon = 105;
constexpr int kShowIcon = 107;
constexpr int kExitIcon = 108;
constexpr int kTrayMenu = 109;
constexpr int kConfigureIcon = 113;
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
        parts_.crashReporter->configure(kProgramIcon, configuredReportHost(nullptr).c_str(), kReportPath,
                                        nullptr, nullptr);

    commandLine.addSwitch("p", SwitchKind::Flag, 0);
    commandLine.parse(); // unknown switches are ignored
    openSettings(commandLine.switchValue("p"));
    // The reporter was configured before the settings existed; they may name another report host.
    if (parts_.crashReporter != nullptr)
        parts_.crashReporter->setReportHost(configuredReportHost(&settings_).c_str());
    title_ = versionTitle(kProductName);
    trayIcon_.add(window_, kTrayIcon, kTrayCallback, "Nivo - Starting up", instance_);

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

    trayIcon_.setTooltip(title_.c_str());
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
    trayMenu_.load(kTrayMenu, window_, instance_);
    trayMenu_.setItemIcon(kCommandShow, true, kShowIcon);
    trayMenu_.setItemIcon(kCommandConfigure, true, kConfigureIcon);
    trayMenu_.setItemIcon(kCommandExit, true, kExitIcon);
    trayMenu_.setDefaultItem(kCommandShow, true);
}

LRESULT Application::onDestroy()
{
    started_ = 0;
    stopping_ = true;
    settings_.setInt("Flags", static_cast<std::int32_t>(flags_));
    settings_.setInt("Position_X", positionX_);
    settings_.setInt("Position_Y", positionY_);
    if (parts_.panel != nullptr)
        parts_.panel->closePanel();
    configDialog_.close(0);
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
    case kCommandShow:
        showPanel(1);
        return 1;
    case kCommandConfigure:
        openConfigDialog();
        return 1;
    case kCommandExit:
        showPanel(0); // a free-floating panel records its position as it hides
        close();
        return 1;
    default:
        return 0;
    }
}

LRESULT Application::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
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
        return MainWindow::handleMessage(message, wParam, lParam);
    }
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
    // The configuration dialog, closed during shut-down, shows the panel again when its options
    // changed; a panel made then would outlive the engine it shows.
    if (show != 0 && stopping_)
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

void Application::setFlags(std::uint32_t flags)
{
    flags_ = flags;
    if (parts_.monitoring != nullptr)
        parts_.monitoring->applyFlags(flags);
}

} // namespace nivo
