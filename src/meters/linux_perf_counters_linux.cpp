/*
 * Turns a pair of counter names or indexes into a SystemCounterKind and reads it through a
 * SystemCounter. Both ways of opening search a table and then meet in open(), which keeps the
 * counter only if its source exists on this machine. An empty counter_ therefore stands for
 * closed, unknown and unavailable alike, and readValue() answers 0 for it.
 */
#include "meters/linux_perf_counters.h"

#include <cstring>

namespace nivo {

namespace {

struct NamedCounter {
    const char* object;
    const char* counter;
    SystemCounterKind kind;
};

// The names the program asks for, in the system's English and in its Chinese display names.
constexpr NamedCounter kNamedCounters[] = {
    {"Processor", "% Processor Time", SystemCounterKind::ProcessorTime},
    {"PhysicalDisk", "Disk Read Bytes/sec", SystemCounterKind::DiskRead},
    {"PhysicalDisk", "Disk Write Bytes/sec", SystemCounterKind::DiskWritten},
    {"PhysicalDisk", "磁盘读取字节数/秒", SystemCounterKind::DiskRead},
    {"PhysicalDisk", "磁盘写入字节数/秒", SystemCounterKind::DiskWritten},
    {"Network Interface", "Bytes Received/sec", SystemCounterKind::InterfaceReceived},
    {"Network Interface", "Bytes Sent/sec", SystemCounterKind::InterfaceSent},
    {"网络适配器", "接收字节数/秒", SystemCounterKind::InterfaceReceived},
    {"网络适配器", "发送字节数/秒", SystemCounterKind::InterfaceSent},
};

struct IndexedCounter {
    std::uint32_t object;
    std::uint32_t counter;
    SystemCounterKind kind;
};

// Object and counter must match as a pair: 238 with 6 is processor time, while 238 with 220 finds
// nothing. system_meters.cpp passes these processor and disk numbers, so the two places have to
// agree.
constexpr IndexedCounter kIndexedCounters[] = {
    {238, 6, SystemCounterKind::ProcessorTime},   {234, 220, SystemCounterKind::DiskRead},
    {234, 222, SystemCounterKind::DiskWritten},   {510, 264, SystemCounterKind::InterfaceReceived},
    {510, 506, SystemCounterKind::InterfaceSent},
};

bool isInterfaceCounter(SystemCounterKind kind)
{
    return kind == SystemCounterKind::InterfaceReceived || kind == SystemCounterKind::InterfaceSent;
}

} // namespace

std::optional<SystemCounterKind> counterKindByName(const char* objectName, const char* counterName)
{
    for (const auto& named : kNamedCounters) {
        // The comparison is exact, including case, and neither name may be null. Languages mix
        // only where a row does so: "Network Interface" with "接收字节数/秒" has no match.
        if (std::strcmp(named.object, objectName) == 0 && std::strcmp(named.counter, counterName) == 0)
            return named.kind;
    }
    return std::nullopt;
}

std::optional<SystemCounterKind> counterKindByIndex(std::uint32_t objectIndex, std::uint32_t counterIndex)
{
    for (const auto& indexed : kIndexedCounters) {
        if (indexed.object == objectIndex && indexed.counter == counterIndex)
            return indexed.kind;
    }
    return std::nullopt;
}

int LinuxPerfCounterQuery::openByName(const char* objectName, const char* counterName,
                                      const char* instanceName)
{
    return open(counterKindByName(objectName, counterName), instanceName);
}

int LinuxPerfCounterQuery::openByIndex(std::uint32_t objectIndex, std::uint32_t counterIndex,
                                       const char* instanceName)
{
    return open(counterKindByIndex(objectIndex, counterIndex), instanceName);
}

int LinuxPerfCounterQuery::open(std::optional<SystemCounterKind> kind, const char* instanceName)
{
    // The earlier counter goes first, so a failed open never leaves the old one answering reads.
    counter_.reset();
    if (!kind)
        return 0;
    // The adapter's instance is its interface name; the meters read the whole machine ("_Total").
    counter_.emplace(*kind, isInterfaceCounter(*kind) ? std::string(instanceName) : std::string());
    // This checks only that the source is there. The first read still gives 0, since a rate needs
    // two samples.
    if (counter_->available())
        return 1;
    counter_.reset();
    return 0;
}

std::uint32_t LinuxPerfCounterQuery::readValue(int* succeeded)
{
    int ok = 0;
    // With no counter open, ok stays 0, which lets a caller tell a failure from a true rate of 0.
    const std::uint32_t value = counter_ ? counter_->read(&ok) : 0;
    if (succeeded)
        *succeeded = ok;
    return value;
}

} // namespace nivo
