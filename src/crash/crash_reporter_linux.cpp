// Linux has no unhandled-exception filter of this kind and no report dialog: the reporter is inert.
#include "crash/crash_reporter.h"

namespace nivo {

int CrashReporter::installFilter(bool)
{
    return 0;
}

long CrashReporter::crashFilter(void*)
{
    return 0;
}

int CrashReporter::handleCrash(void*)
{
    return 1;
}

CrashReporter& crashReporter()
{
    static CrashReporter reporter;
    return reporter;
}

VersionStrings& executableVersionStrings()
{
    // There is no version resource on Linux.
    class NoVersionStrings final : public VersionStrings {
    public:
        String value(const char*) override { return String(); }
    };
    static NoVersionStrings none;
    return none;
}

std::unique_ptr<ProblemReportPrompt> makeProblemReportDialog(VersionStrings&, int)
{
    return nullptr;
}

} // namespace nivo
