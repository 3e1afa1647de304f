/*
 * Checks the arithmetic that turns raw counters into readings, on fixed numbers and texts, so that
 * no result depends on the machine. RateMeter carries its last value and time from one sample to
 * the next, while the processor percentage takes both readings as arguments.
 */
#include "meters/system_counters.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(RateMeter, FirstReadIsZeroThenBytesPerSecond)
{
    RateMeter meter;
    EXPECT_EQ(0u, meter.sample(1000, 10'000));
    EXPECT_EQ(500u, meter.sample(1500, 11'000));
    // 1000 bytes gained in 500 ms make 2000 a second.
    EXPECT_EQ(2000u, meter.sample(2500, 11'500)); // half a second
    // A value below the last one reads 0 but becomes the new base, so the next sample gains 200 -
    // 100 = 100.
    EXPECT_EQ(0u, meter.sample(100, 12'500));     // the counter was reset
    EXPECT_EQ(100u, meter.sample(200, 13'500));
    EXPECT_EQ(0u, meter.sample(300, 13'500)); // no time passed
}

TEST(ProcStat, CpuPercentFromTwoReadings)
{
    const auto before = parseCpuTimes("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 50 0 50 350 50 0 0 0 0 0\n");
    const auto after = parseCpuTimes("cpu  150 0 150 750 150 0 0 0 0 0\n");
    ASSERT_TRUE(before && after);
    // Busy is 100 + 0 + 100; the 700 and 100 after them count only towards the total.
    EXPECT_EQ(200u, before->busy);
    EXPECT_EQ(1000u, before->total);
    EXPECT_EQ(50u, cpuPercent(*before, *after)); // 100 busy of 200 ticks
    EXPECT_EQ(0u, cpuPercent(*after, *before));
    EXPECT_FALSE(parseCpuTimes("intr 1 2 3\n"));
    EXPECT_FALSE(parseCpuTimes("cpu  x y z w\n"));
}

TEST(ProcDiskStats, SumsWholeDisksOnly)
{
    const char* stats = " 253       0 vda 100 0 2000 0 50 0 800 0 0 0 0\n"
                        " 253       1 vda1 90 0 1900 0 40 0 700 0 0 0 0\n"
                        "   7       0 loop0 5 0 10 0 0 0 0 0 0 0 0\n"
                        " 253      16 vdb 1 0 8 0 2 0 16 0 0 0 0\n"
                        " broken line\n";
    // The caller's predicate picks the disks: 2000 + 8 sectors read and 800 + 16 written, without
    // vda1, loop0 or the broken line.
    const auto sectors =
        parseDiskSectors(stats, [](std::string_view name) { return name == "vda" || name == "vdb"; });
    EXPECT_EQ(2008u, sectors.read);
    EXPECT_EQ(816u, sectors.written);
}

} // namespace nivo
