// The counters of this machine.
#include "meters/system_counters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nivo {

TEST(SystemCounter, ReadsZeroFirstThenRates)
{
    SystemCounter cpu(SystemCounterKind::ProcessorTime);
    SystemCounter loopback(SystemCounterKind::InterfaceReceived, "lo");
    SystemCounter disk(SystemCounterKind::DiskRead);
    int ok = 0;
    EXPECT_EQ(0u, cpu.read(&ok));
    EXPECT_EQ(1, ok);
    EXPECT_EQ(0u, loopback.read(&ok));
    EXPECT_EQ(1, ok);
    EXPECT_EQ(0u, disk.read(&ok));
    EXPECT_EQ(1, ok);

    // Keep a core busy for a moment so that the processor reading has something to show.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    volatile unsigned spin = 0;
    while (std::chrono::steady_clock::now() < until)
        spin = spin + 1;
    const std::uint32_t percent = cpu.read(&ok);
    EXPECT_EQ(1, ok);
    EXPECT_GT(percent, 0u);
    EXPECT_LE(percent, 100u);
}

TEST(SystemCounter, MissingInterfaceReadsZeroAndFails)
{
    SystemCounter missing(SystemCounterKind::InterfaceSent, "no-such-if0");
    int ok = 1;
    EXPECT_EQ(0u, missing.read(&ok));
    EXPECT_EQ(0, ok);
}

} // namespace nivo
