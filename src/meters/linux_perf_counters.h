#pragma once
// The counters of the meters and adapter objects on Linux: the counter names and indexes the program
// asks for are mapped onto the rates of /sys/class/net, /proc/stat and /proc/diskstats.
#include "meters/system_counters.h"
#include "model/perf_counter_query.h"

#include <optional>

namespace nivo {

class LinuxPerfCounterQuery final : public PerfCounterQuery {
public:
    int openByName(const char* objectName, const char* counterName, const char* instanceName) override;
    int openByIndex(std::uint32_t objectIndex, std::uint32_t counterIndex, const char* instanceName) override;
    std::uint32_t readValue(int* succeeded = nullptr) override;
    void close() override { counter_.reset(); }

private:
    int open(std::optional<SystemCounterKind> kind, const char* instanceName);

    std::optional<SystemCounter> counter_;
};

class LinuxPerfCounterFactory final : public PerfCounterFactory {
public:
    std::unique_ptr<PerfCounterQuery> createQuery() override
    {
        return std::make_unique<LinuxPerfCounterQuery>();
    }
};

// Which counter of this machine a counter name or index stands for; none for one it does not have.
std::optional<SystemCounterKind> counterKindByName(const char* objectName, const char* counterName);
std::optional<SystemCounterKind> counterKindByIndex(std::uint32_t objectIndex, std::uint32_t counterIndex);

} // namespace nivo
