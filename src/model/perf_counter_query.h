#pragma once
// PerfCounterQuery: one performance counter of the operating system (pdh.dll on Windows; rates built
// from /sys and /proc on Linux). Adapter objects and the two meters each read two of them once a second.
#include <cstdint>
#include <memory>

namespace nivo {

class PerfCounterQuery {
public:
    virtual ~PerfCounterQuery() = default;

    // 1 when the counter is open afterwards, else 0. A query that failed both ways reads 0.
    virtual int openByName(const char* objectName, const char* counterName, const char* instanceName) = 0;
    virtual int openByIndex(std::uint32_t objectIndex, std::uint32_t counterIndex,
                            const char* instanceName) = 0;
    // Collects a sample; 0 when the counter is not open or the read fails (then *succeeded is 0).
    virtual std::uint32_t readValue(int* succeeded = nullptr) = 0;
    virtual void close() = 0;
};

// Makes empty queries; one per counter a monitored object needs.
class PerfCounterFactory {
public:
    virtual ~PerfCounterFactory() = default;
    virtual std::unique_ptr<PerfCounterQuery> createQuery() = 0;
};

} // namespace nivo
