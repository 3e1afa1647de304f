/*
 * Fetches the raw readings from /proc and /sys and turns them into current rates. read() takes one
 * of two paths: processor time compares two CpuTimes readings, and the other kinds pass one
 * cumulative byte count from cumulative() to the RateMeter. Each object keeps its own previous
 * reading, so two readers sharing one would shorten each other's intervals.
 */
#include "meters/system_counters.h"

#include "base/clock.h"
#include "base/file.h"

#include <sys/stat.h>

#include <cstdlib>

namespace nivo {

namespace {

std::optional<std::uint64_t> readNumberFile(const std::string& path)
{
    std::string text;
    if (!readWholeFile(path.c_str(), text) || text.empty())
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // No digits at all means failure. Text after the number is ignored, so the newline in "1234\n"
    // does no harm.
    if (end == text.c_str())
        return std::nullopt;
    return value;
}

// Whole physical disks: block devices backed by a device (partitions, loop and RAM disks are not).
bool isWholeDisk(std::string_view name)
{
    struct stat info {};
    // The name is a view into a longer line without a terminator, so it is copied into a string
    // for stat().
    const std::string device = "/sys/block/" + std::string(name) + "/device";
    return stat(device.c_str(), &info) == 0;
}

} // namespace

std::optional<std::uint64_t> SystemCounter::cumulative() const
{
    std::string text;
    switch (kind_) {
    case SystemCounterKind::InterfaceReceived:
        return readNumberFile("/sys/class/net/" + interface_ + "/statistics/rx_bytes");
    case SystemCounterKind::InterfaceSent:
        return readNumberFile("/sys/class/net/" + interface_ + "/statistics/tx_bytes");
    case SystemCounterKind::DiskRead:
    case SystemCounterKind::DiskWritten: {
        if (!readWholeFile("/proc/diskstats", text))
            return std::nullopt;
        const DiskSectors sectors = parseDiskSectors(text, isWholeDisk);
        // /proc/diskstats counts in units of 512 bytes whatever the device's own sector size: 8
        // sectors are 4096 bytes.
        return (kind_ == SystemCounterKind::DiskRead ? sectors.read : sectors.written) * 512;
    }
    // Processor time needs two numbers, busy and total, so read() handles it before it gets here.
    case SystemCounterKind::ProcessorTime:
        break;
    }
    return std::nullopt;
}

bool SystemCounter::available() const
{
    switch (kind_) {
    case SystemCounterKind::InterfaceReceived:
    case SystemCounterKind::InterfaceSent:
        return fileExists(("/sys/class/net/" + interface_ + "/statistics/rx_bytes").c_str());
    case SystemCounterKind::ProcessorTime:
        return fileExists("/proc/stat");
    case SystemCounterKind::DiskRead:
    case SystemCounterKind::DiskWritten:
        return fileExists("/proc/diskstats");
    }
    return false;
}

std::uint32_t SystemCounter::read(int* ok)
{
    if (ok)
        *ok = 0;
    if (kind_ == SystemCounterKind::ProcessorTime) {
        std::string text;
        const auto times = readWholeFile("/proc/stat", text) ? parseCpuTimes(text) : std::nullopt;
        if (!times)
            return 0;
        // A failed read returns before this point and keeps lastCpu_, so the next good one covers
        // the longer interval.
        const std::uint32_t percent = lastCpu_ ? cpuPercent(*lastCpu_, *times) : 0;
        lastCpu_ = times;
        if (ok)
            *ok = 1;
        return percent;
    }
    const auto value = cumulative();
    if (!value)
        return 0;
    // The first sample counts as a success although its rate is 0.
    if (ok)
        *ok = 1;
    return meter_.sample(*value, tickCount64());
}

} // namespace nivo
