#pragma once
// Rates from the cumulative counters Linux publishes: bytes through an interface
// (/sys/class/net/<if>/statistics), processor time (/proc/stat) and disk sectors (/proc/diskstats).
// Each counter reads as a rate over the interval since its previous read; the first read is 0.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nivo {

// Turns successive cumulative values into a per-second rate.
class RateMeter {
public:
    // The rate since the previous sample (0 for the first one or after the counter went backwards).
    std::uint32_t sample(std::uint64_t cumulative, std::uint64_t nowMs);

private:
    bool primed_ = false;
    std::uint64_t lastValue_ = 0;
    std::uint64_t lastTime_ = 0;
};

struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// The "cpu" line of /proc/stat (all processors together).
std::optional<CpuTimes> parseCpuTimes(std::string_view procStat);

// Processor usage in percent between two readings.
std::uint32_t cpuPercent(const CpuTimes& before, const CpuTimes& after);

struct DiskSectors {
    std::uint64_t read = 0;
    std::uint64_t written = 0;
};

// Sectors read and written, summed over the devices of /proc/diskstats that `isWholeDisk` accepts.
DiskSectors parseDiskSectors(std::string_view diskStats,
                             const std::function<bool(std::string_view)>& isWholeDisk);

enum class SystemCounterKind { InterfaceReceived, InterfaceSent, ProcessorTime, DiskRead, DiskWritten };

// One counter of this machine.
class SystemCounter {
public:
    SystemCounter(SystemCounterKind kind, std::string interfaceName = {})
        : kind_(kind), interface_(std::move(interfaceName))
    {
    }
    // The counter's current rate (bytes per second, or percent for the processor); 0 when it cannot
    // be read. `ok` receives whether it could.
    std::uint32_t read(int* ok = nullptr);
    // Whether the counter's source exists on this machine (reads nothing).
    bool available() const;

private:
    std::optional<std::uint64_t> cumulative() const;

    SystemCounterKind kind_;
    std::string interface_;
    RateMeter meter_;
    std::optional<CpuTimes> lastCpu_;
};

} // namespace nivo
