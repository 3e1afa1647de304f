/*
 * Lets one thread own the crash handling through a single atomic exchange, and sorts later callers
 * by comparing their ids with the owner's and the helpers'.
 */
#include "crash/crash_entry.h"

#include <algorithm>
#include <iterator>

namespace nivo {

CrashEntry::Verdict CrashEntry::claim(std::uint32_t threadId)
{
    std::uint32_t first = 0;
    if (handler_.compare_exchange_strong(first, threadId))
        return Verdict::Handle;
    // The failed exchange has put the owner's id into `first`.
    if (first == threadId || isHelper(threadId))
        return Verdict::LeaveToSystem;
    return Verdict::Park;
}

void CrashEntry::addHelper(std::uint32_t threadId)
{
    const int slot = helperCount_.fetch_add(1);
    // Ids beyond the array are dropped.
    if (slot < kHelpers)
        helpers_[slot].store(threadId);
}

bool CrashEntry::isHelper(std::uint32_t threadId) const
{
    return std::any_of(
        std::begin(helpers_), std::end(helpers_),
        [threadId](const std::atomic<std::uint32_t>& helper) { return helper.load() == threadId; });
}

} // namespace nivo
