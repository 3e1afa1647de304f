#pragma once
// CrashEntry: which thread may run the crash handler. The first thread to crash claims it, and the
// threads the handler starts for its work are its helpers. A later crash of any other thread waits
// (parks) until the handling of the first one ends the process; a crash of the handler or of a helper
// is left to the system, so that a fault while reporting cannot hang the process.
#include <atomic>
#include <cstdint>

namespace nivo {

class CrashEntry {
public:
    enum class Verdict { Handle, LeaveToSystem, Park };

    // Thread ids are never 0.
    Verdict claim(std::uint32_t threadId);
    // Called by each helper first thing, before it can fault.
    void addHelper(std::uint32_t threadId);
    bool entered() const { return handler_.load() != 0; }

private:
    bool isHelper(std::uint32_t threadId) const;

    static constexpr int kHelpers = 2; // the reporting thread and the dump writer
    std::atomic<std::uint32_t> handler_{0};
    std::atomic<std::uint32_t> helpers_[kHelpers] = {};
    std::atomic<int> helperCount_{0};
};

} // namespace nivo
