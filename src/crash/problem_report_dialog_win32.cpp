#include "crash/crash_reporter.h"

namespace nivo {

std::unique_ptr<ProblemReportPrompt> makeProblemReportDialog(VersionStrings*, int)
{
    return nullptr;
}

}  // namespace nivo
