/*
 * Keeps the chosen owner source in one atomic and renders it as a gauge, so publishing and reading
 * may happen on different threads without a lock.
 */
#include "web/owner_source_metric.h"

#include <atomic>

namespace nivo {

namespace {

enum Published : int { kNone, kKernel, kProc };
std::atomic<int> published{kNone};

} // namespace

void publishOwnerSource(bool kernelEvents)
{
    published = kernelEvents ? kKernel : kProc;
}

std::string ownerSourceMetric()
{
    // Loaded once, so both lines below agree: exactly one shows 1.
    const int source = published.load();
    if (source == kNone)
        return {};
    const bool kernel = source == kKernel;
    std::string text =
        "# HELP nivo_owner_source Where the owners of local ports come from: 1 for the source in use.\n"
        "# TYPE nivo_owner_source gauge\n";
    text += std::string("nivo_owner_source{source=\"kernel\"} ") + (kernel ? "1" : "0") + "\n";
    text += std::string("nivo_owner_source{source=\"proc\"} ") + (kernel ? "0" : "1") + "\n";
    return text;
}

} // namespace nivo
