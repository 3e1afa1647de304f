/*
 * Builds the disk and processor meters as MonitorObjects whose values come from counter queries.
 * Each counter is tried by name and then by index, always for the "_Total" instance, and the
 * finished object goes to the model last.
 */
#include "meters/system_meters.h"

#include "model/monitor_object.h"
#include "model/perf_counter_query.h"
#include "model/traffic_model.h"

namespace nivo {

namespace {

constexpr std::uint32_t kProcessorObject = 238;
constexpr std::uint32_t kProcessorTime = 6;
constexpr std::uint32_t kPhysicalDiskObject = 234;
constexpr std::uint32_t kDiskReadBytes = 220;
constexpr std::uint32_t kDiskWriteBytes = 222;

std::unique_ptr<PerfCounterQuery> openCounter(PerfCounterFactory* counters, const char* object,
                                              const char* counter, std::uint32_t objectIndex,
                                              std::uint32_t counterIndex)
{
    if (!counters)
        return nullptr;
    auto query = counters->createQuery();
    // The result of the second attempt is not checked, so the meter gets its query even when
    // neither opens. Without a factory the pointer is null instead, and whoever reads the meter
    // must allow for that.
    if (query && !query->openByName(object, counter, "_Total"))
        query->openByIndex(objectIndex, counterIndex, "_Total");
    return query;
}

} // namespace

void createDiskMeter(TrafficModel& model, PerfCounterFactory* counters)
{
    auto* meter = new MonitorObject;
    meter->downCounter =
        openCounter(counters, "PhysicalDisk", "磁盘读取字节数/秒", kPhysicalDiskObject, kDiskReadBytes);
    meter->upCounter =
        openCounter(counters, "PhysicalDisk", "磁盘写入字节数/秒", kPhysicalDiskObject, kDiskWriteBytes);
    meter->flags = kObjectDisk | kObjectCollapsed;
    model.addObject(meter);
}

void createCpuMeter(TrafficModel& model, PerfCounterFactory* counters)
{
    auto* meter = new MonitorObject;
    // Usage is a single value, so only downCounter is set here.
    meter->downCounter =
        openCounter(counters, "Processor", "% Processor Time", kProcessorObject, kProcessorTime);
    meter->flags = kObjectCollapsed | kObjectCpu;
    model.addObject(meter);
}

} // namespace nivo
