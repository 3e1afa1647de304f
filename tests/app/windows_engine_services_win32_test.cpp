// The Windows services of the engine together under Wine: the address watcher's start and stop, and
// a whole start and stop of the model, the capture manager and the meters.
#include "app/windows_engine_services.h"

#include "base/clock.h"
#include "capture/fakes.h"
#include "meters/system_meters.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace nivo {

TEST(WindowsAddressWatcher, StartsAndStopsWithinTwoSeconds)
{
    WindowsAddressWatcher watcher;
    int changes = 0;
    ASSERT_EQ(1, watcher.start([&] { ++changes; }));
    EXPECT_EQ(0, watcher.start([&] { ++changes; })); // already watching
    Sleep(1500);                                     // the thread is inside a wait slice now
    EXPECT_TRUE(watcher.running());
    const std::uint64_t before = tickCount64();
    watcher.stop();
    const std::uint64_t took = tickCount64() - before;
    std::printf("watcher stop took %llu ms\n", static_cast<unsigned long long>(took));
    EXPECT_LE(took, 2100u);
    EXPECT_FALSE(watcher.running());
    EXPECT_EQ(0, changes); // nothing changed the addresses meanwhile
    // It can start again after a stop.
    ASSERT_EQ(1, watcher.start([] {}));
    watcher.stop();
}

TEST(WindowsEngineServices, WholeEngineStartsAndStopsUnderWine)
{
    WindowsEngineServices windows;
    TrafficModel model;
    model.setAddressWatcher(&windows.addressWatcher());
    fakes::FakeMessages messages;
    fakes::FakeSettings settings;
    CaptureServices services = windows.services();
    services.messages = &messages;
    services.settings = &settings;
    EXPECT_FALSE(services.legacySystem);
    ASSERT_EQ(1, model.start());
    {
        CaptureManager manager(model, services);
        manager.start();
        EXPECT_GT(manager.inventory().entries().count(), 0u);
        createDiskMeter(model, &windows.counters());
        createCpuMeter(model, &windows.counters());
        model.refreshAddresses();
        {
            SharedLock lock(model.objects());
            std::uint32_t adapters = 0;
            model.objects().forEach([&](const MonitorObject& object) {
                if (!object.isMeter())
                    ++adapters;
            });
            // Wine's getaddrinfo("") answers only loopback, which IP Helper does not list as an
            // adapter, so the raw path matches nothing here.
            std::printf("adapter objects: %u of %zu adapters\n", adapters,
                        manager.inventory().entries().count());
        }
        Sleep(1200); // one sampler tick over the real counters
        manager.stop();
    }
    model.stop();
    EXPECT_TRUE(messages.shown.empty());
}

TEST(WindowsEngineServices, LegacySystemsAreThoseThatCannotCapture)
{
    const struct {
        PlatformCode code;
        bool legacy;
    } cases[] = {
        {platform::kWin9x | platform::kWin98, true},
        {platform::kWin9x | platform::kWinMe, true},
        {platform::kNt | platform::kNt4, true},
        {platform::kNt | platform::kWin2000, false},
        {platform::kNt | platform::kWin7 | platform::kServicePack1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.legacy, isLegacyCaptureSystem(c.code)) << std::hex << c.code;
}

} // namespace nivo
