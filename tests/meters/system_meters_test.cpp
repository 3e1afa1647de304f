/*
 * Checks how the processor and disk meters are set up in a model: which counters they open, in
 * which order, and which flags their objects carry. The fake factory logs every opening, so the
 * tests can compare the whole sequence, including the second attempts.
 */
#include "meters/system_meters.h"

#include "capture/fakes.h"
#include "model/traffic_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

using fakes::FakeCounterFactory;

namespace {

std::vector<std::uint32_t> flagsInOrder(TrafficModel& model)
{
    std::vector<std::uint32_t> flags;
    model.objects().forEach([&](const MonitorObject& object) { flags.push_back(object.flags); });
    return flags;
}

} // namespace

TEST(SystemMeters, CpuFirstThenDiskWithTheirFlags)
{
    TrafficModel model;
    FakeCounterFactory counters;
    createDiskMeter(model, &counters);
    createCpuMeter(model, &counters);
    // New objects go to the front, so the CPU meter, created last, comes first with 6 and the disk
    // meter follows with 3.
    EXPECT_EQ((std::vector<std::uint32_t>{6, 3}), flagsInOrder(model));
    const MonitorObject* cpu = model.objects().first();
    EXPECT_TRUE(cpu->downCounter);
    EXPECT_FALSE(cpu->upCounter); // the CPU meter's up value stays 0
    EXPECT_EQ((std::vector<std::string>{"name:PhysicalDisk|磁盘读取字节数/秒|_Total",
                                        "name:PhysicalDisk|磁盘写入字节数/秒|_Total",
                                        "name:Processor|% Processor Time|_Total"}),
              counters.log->opens);
    model.stop();
}

TEST(SystemMeters, FallBackToTheSystemIndexes)
{
    TrafficModel model;
    FakeCounterFactory counters;
    // With names refused, each failed opening is followed at once by one through indexes, before
    // the next counter is tried.
    counters.acceptName = false;
    createCpuMeter(model, &counters);
    createDiskMeter(model, &counters);
    EXPECT_EQ(
        (std::vector<std::string>{"name:Processor|% Processor Time|_Total", "index:238|6|_Total",
                                  "name:PhysicalDisk|磁盘读取字节数/秒|_Total", "index:234|220|_Total",
                                  "name:PhysicalDisk|磁盘写入字节数/秒|_Total", "index:234|222|_Total"}),
        counters.log->opens);
    model.stop();
}

TEST(SystemMeters, NoCounterLibraryLeavesMetersReadingZero)
{
    TrafficModel model;
    createCpuMeter(model, nullptr);
    createDiskMeter(model, nullptr);
    EXPECT_EQ((std::vector<std::uint32_t>{3, 6}), flagsInOrder(model));
    // The first tick completes slot 0, the slot checked below; with no counters it must hold 0
    // both ways.
    model.tick();
    model.objects().forEach([](const MonitorObject& object) {
        EXPECT_EQ(0u, object.history[0].down);
        EXPECT_EQ(0u, object.history[0].up);
    });
    model.stop();
}

} // namespace nivo
