/*
 * Checks the listing of interfaces, the parsing of MAC texts and the address watcher against the
 * running Linux system. The watcher test changes the loopback's addresses, so it needs root and
 * the ip command.
 */
#include "capture/linux_interfaces.h"

#include "base/clock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace nivo {

TEST(LinuxInterfaces, ListsLoopbackWithItsAddress)
{
    bool foundLoopback = false;
    for (const auto& known : listLinuxInterfaces()) {
        if (known.name != "lo")
            continue;
        foundLoopback = true;
        EXPECT_EQ("lo", known.alias);
        ASSERT_FALSE(known.ipv4Addresses.empty());
        EXPECT_EQ("127.0.0.1", known.ipv4Addresses.front());
    }
    EXPECT_TRUE(foundLoopback);
}

TEST(LinuxInterfaces, ParsesMacTexts)
{
    std::array<std::uint8_t, 6> mac{};
    ASSERT_TRUE(parseMacText("02:42:ac:11:00:0f", mac));
    EXPECT_EQ((std::array<std::uint8_t, 6>{0x02, 0x42, 0xAC, 0x11, 0x00, 0x0F}), mac);
    EXPECT_FALSE(parseMacText("", mac));
    EXPECT_FALSE(parseMacText("02:42:ac:11:00", mac));
    // Exactly six groups are accepted; five or seven are refused.
    EXPECT_FALSE(parseMacText("02:42:ac:11:00:0f:aa", mac));
}

TEST(NetlinkAddressWatcher, SeesANewAddressAndStopsQuickly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "adding an address needs root";
    // Atomic because the watcher calls back from another thread while this one polls the count.
    std::atomic<int> changes{0};
    NetlinkAddressWatcher watcher;
    ASSERT_EQ(1, watcher.start([&] { ++changes; }));
    // An address of our own on loopback, removed again at once.
    ASSERT_EQ(0, std::system("ip addr add 127.77.0.1/32 dev lo"));
    std::system("ip addr del 127.77.0.1/32 dev lo");
    // Waits at most 100 times 20 ms, or 2 seconds, and less once both the adding and the removal
    // were reported.
    for (int i = 0; i < 100 && changes.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(changes.load(), 2);
    const auto before = tickCount64();
    watcher.stop();
    EXPECT_LT(tickCount64() - before, 2000u);
    EXPECT_FALSE(watcher.running());
}

} // namespace nivo
