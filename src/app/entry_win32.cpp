// Entry point of Nivo.exe: the application object exists before it runs and does all the work.
// The crash reporter is constructed before every other static object (see
// crash_reporter_instance_win32.cpp), so that its exception filter covers start-up.
#include "app/application.h"
#include "app/program_parts.h"
#include "crash/crash_reporter.h"

namespace {

// Declared before the application, so they outlive it.
nivo::CrashReporterAdapter crashReporterPart(nivo::crashReporter());
nivo::UpdaterAdapter updaterPart;
nivo::Application application;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    nivo::ApplicationParts parts;
    parts.crashReporter = &crashReporterPart;
    parts.updater = &updaterPart;
    application.setParts(parts);
    return application.run(instance, SW_HIDE, nullptr);
}
