// The program-wide crash reporter. It lives in its own file so that only programs that use it (the
// product and its crash test) carry it, and with it the filter installed at load.
#include "crash/crash_reporter.h"

namespace nivo {

namespace {

struct ProgramCrashReporter {
    ProgramCrashReporter() { reporter.installFilter(true); }
    ~ProgramCrashReporter() { reporter.installFilter(false); }
    CrashReporter reporter;
};

// Constructed before every other static object, the application object included, so that the filter
// covers their construction as well; destroyed after them.
ProgramCrashReporter programCrashReporter __attribute__((init_priority(101)));

} // namespace

CrashReporter& crashReporter()
{
    return programCrashReporter.reporter;
}

} // namespace nivo
