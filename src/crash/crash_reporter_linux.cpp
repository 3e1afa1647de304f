// Linux has no unhandled-exception filter of this kind and no report dialog: the reporter is inert.
#include "crash/crash_reporter.h"

namespace nivo {

// The three members keep the shape of the Windows reporter's, which uses its state.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
int CrashReporter::installFilter(bool /*on*/)
{
    return 0;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
long CrashReporter::crashFilter(void* /*exceptionPointers*/)
{
    return 0;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
int CrashReporter::handleCrash(void* /*exceptionPointers*/)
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
        String value(const char* /*name*/) override { return {}; }
    };
    static NoVersionStrings none;
    return none;
}

std::unique_ptr<ProblemReportPrompt> makeProblemReportDialog(VersionStrings& /*versions*/, int /*iconId*/)
{
    return nullptr;
}

} // namespace nivo
