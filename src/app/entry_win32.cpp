// Entry point of Nivo.exe: the application object exists before it runs and does all the work.
// The crash reporter is constructed before every other static object (see
// crash_reporter_instance_win32.cpp), so that its exception filter covers start-up.
#include "app/application.h"
#include "app/engine_monitoring.h"
#include "app/panel_links.h"
#include "app/program_parts.h"
#include "app/windows_engine_services.h"
#include "capture/external_address_lookup.h"
#include "crash/crash_reporter.h"

namespace {

// The longest wait at exit for an update check that still waits for the server's reply.
constexpr std::uint32_t kUpdateStopLimit = 1000;

// Declared before the application, so they outlive it.
nivo::CrashReporterAdapter crashReporterPart(nivo::crashReporter());
nivo::UpdaterAdapter updaterPart;
nivo::Application application;

nivo::ApplicationParts programWideParts()
{
    nivo::ApplicationParts parts;
    parts.crashReporter = &crashReporterPart;
    parts.updater = &updaterPart;
    return parts;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The traffic engine and the panel live for one run. The engine is made before the panel that
    // shows it, so its notices reach the panel through the relay; all of them end before the
    // application object, whose shut-down has stopped them.
    nivo::WindowsEngineServices system;
    nivo::PanelNotifierRelay relay;
    nivo::CaptureServices services = system.services();
    services.panel = &relay;
    services.messages = &relay;
    nivo::IpEchoAddressLookup lookup(nivo::configuredIpEchoHosts(nullptr));
    lookup.readHostsAtFirstLookup(&application.settings());
    nivo::EngineMonitoring engine(services, application.settings(), &system.addressWatcher(), &lookup);
    nivo::ApplicationPanelLink link(application);
    nivo::PanelWindow panel(engine.model(), engine, link);
    nivo::PanelWindowPart panelPart(panel);
    relay.setPanel(&panel);

    nivo::ApplicationParts parts = programWideParts();
    parts.monitoring = &engine;
    parts.hiddenItems = &engine;
    parts.panel = &panelPart;
    application.setParts(parts);
    const int result = application.run(instance, SW_HIDE, nullptr);

    // The settings are saved and everything that can stop has stopped. The sampler's address lookup
    // and the update query wait in the system's internet API, which cannot be interrupted everywhere:
    // one still waiting for a silent server would hold up the exit and then find its objects gone.
    // The process ends without it.
    if (engine.samplerRunning() || !updaterPart.waitUnlessQuerying(kUpdateStopLimit))
        ExitProcess(static_cast<UINT>(result));

    relay.setPanel(nullptr);
    application.setParts(programWideParts());
    return result;
}
