#include "capture/capture_manager.h"

#include "capture/fakes.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

using namespace nivo::fakes;

namespace {

constexpr std::array<std::uint8_t, 6> kMacA{0x02, 0, 0, 0, 0, 0xA};
constexpr std::array<std::uint8_t, 6> kMacB{0x02, 0, 0, 0, 0, 0xB};
constexpr std::array<std::uint8_t, 6> kMacC{0x02, 0, 0, 0, 0, 0xC};
constexpr std::array<std::uint8_t, 6> kMacD{0x02, 0, 0, 0, 0, 0xD};
constexpr std::array<std::uint8_t, 6> kMacUnknown{0x02, 0, 0, 0, 0, 0xF};

struct ManagerRig {
    ManagerRig()
    {
        services.platform = &platform;
        services.adapters = &adapters;
        services.counters = &counters;
        services.settings = &settings;
        services.panel = &panel;
        services.messages = &messages;
    }

    CaptureManager& start()
    {
        manager = std::make_unique<CaptureManager>(model, services, clock);
        manager->start();
        return *manager;
    }

    // Objects in list order, described by the adapter's description (meters by their kind).
    std::vector<std::string> objectNames()
    {
        std::vector<std::string> names;
        SharedLock lock(model.objects());
        model.objects().forEach([&](MonitorObject& object) {
            if (object.adapter)
                names.push_back(object.adapter->description.str());
            else
                names.push_back(object.flags & kObjectCpu    ? "CPU"
                                : object.flags & kObjectDisk ? "Disk"
                                                             : "?");
        });
        return names;
    }

    MonitorObject* objectAt(std::uint32_t index)
    {
        MonitorObject* object = model.objects().first();
        while (object && index--)
            object = model.objects().next(object);
        return object;
    }

    void addMeters()
    {
        auto* disk = new MonitorObject;
        disk->flags = kObjectDisk | kObjectCollapsed;
        model.addObject(disk);
        auto* cpu = new MonitorObject;
        cpu->flags = kObjectCollapsed | kObjectCpu;
        model.addObject(cpu);
    }

    FakeClock clock;
    TrafficModel model{clock};
    Journal journal;
    FakePlatform platform{&journal};
    FakeAdapterSource adapters;
    FakeCounterFactory counters;
    FakeSettings settings;
    FakeNotifier panel;
    FakeMessages messages;
    CaptureServices services;
    std::unique_ptr<CaptureManager> manager;
};

} // namespace

TEST(CaptureManager, FramePathMatchesByMacAndAFirstAddress)
{
    ManagerRig rig;
    rig.adapters.adapters = {
        {kMacA, "A", "LAN A", {"192.0.2.1"}},
        {kMacB, "B", "LAN B", {"0.0.0.0", "192.0.2.2"}}, // no first address: never matched
        {kMacC, "C", "LAN C", {}},
        {kMacD, "D", "LAN D", {"198.51.100.4"}},
    };
    rig.platform.frames = {
        {"nmA", kMacA}, {"nmB", kMacB}, {"nmC", kMacC}, {"nmD", kMacD}, {"nmX", kMacUnknown}};
    rig.platform.packets = {{"192.0.2.2"}};
    CaptureManager& manager = rig.start();

    // Captures are enumerated newest first (X, D, C, B, A) and objects inserted at the front.
    EXPECT_EQ((std::vector<std::string>{"A", "D"}), rig.objectNames());
    EXPECT_EQ("bind;ensure;enumerate frames;", rig.journal.joined()) << "the packet path is not taken";
    MonitorObject* a = rig.objectAt(0);
    ASSERT_NE(nullptr, a->netMonCapture);
    EXPECT_EQ("nmA", static_cast<FakeFrameCapture*>(a->netMonCapture)->name());
    EXPECT_EQ(nullptr, a->rawCapture);
    EXPECT_EQ(kObjectCollapsed, a->flags);
    EXPECT_TRUE(a->hasLocalMac);
    EXPECT_EQ(kMacA, a->localMac);
    EXPECT_TRUE(manager.running());
}

TEST(CaptureManager, PacketPathOnlyWhenNoFrameCaptureAttached)
{
    ManagerRig rig;
    rig.adapters.adapters = {
        {kMacA, "A", "LAN A", {"192.0.2.1", "192.0.2.5"}},
        {kMacB, "B", "LAN B", {"0.0.0.0", "203.0.113.2"}},
        {kMacC, "C", "LAN C", {"198.51.100.3"}},
    };
    rig.platform.frames = {{"nmX", kMacUnknown}};
    // System order; the list reads them reversed: 10.9.9.9, fe80::1, 203.0.113.2, 198.51.100.3,
    // 192.0.2.5, 192.0.2.1.
    rig.platform.packets = {{"192.0.2.1"},   {"192.0.2.5"}, {"198.51.100.3"},
                            {"203.0.113.2"}, {"fe80::1"},   {"10.9.9.9"}};
    rig.start();

    EXPECT_EQ((std::vector<std::string>{"A", "C"}), rig.objectNames());
    MonitorObject* a = rig.objectAt(0);
    ASSERT_NE(nullptr, a->rawCapture);
    EXPECT_EQ("192.0.2.5", static_cast<FakePacketCapture*>(a->rawCapture)->address())
        << "the first capture in list order that matched the adapter";
    EXPECT_TRUE(a->hasLocalIpv4);
    EXPECT_EQ((std::array<std::uint8_t, 4>{192, 0, 2, 5}), a->localIpv4);
    EXPECT_EQ(nullptr, a->netMonCapture);
}

TEST(CaptureManager, NoMatchingAdapterGivesNoObjects)
{
    ManagerRig rig;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"0.0.0.0", "192.0.2.1"}}};
    rig.platform.frames = {{"nmA", kMacA}};
    rig.platform.packets = {{"192.0.2.1"}};
    CaptureManager& manager = rig.start();
    EXPECT_TRUE(rig.objectNames().empty());
    EXPECT_TRUE(manager.running());

    ManagerRig bare;
    bare.services = CaptureServices{}; // nothing from the system at all
    bare.start();
    EXPECT_TRUE(bare.objectNames().empty());
    EXPECT_TRUE(bare.manager->running());
}

TEST(CaptureManager, CountersOpenByNameThenByIndex)
{
    const struct {
        const char* description;
        const char* instance;
    } names[] = {
        {"Intel(R) PRO/1000 MT #2", "Intel[R] PRO/1000 MT _2"},
        {"((##))", "[[__]]"},
        {"Plain", "Plain"},
        {"网卡(主)", "网卡[主]"},
    };
    for (const auto& n : names)
        EXPECT_STREQ(n.instance, CaptureManager::counterInstanceName(n.description).c_str()) << n.description;

    for (bool byName : {true, false}) {
        ManagerRig rig;
        rig.counters.acceptName = byName;
        rig.adapters.adapters = {{kMacA, "Intel(R) #2", "LAN", {"192.0.2.1"}}};
        rig.platform.frames = {{"nmA", kMacA}};
        rig.start();
        std::vector<std::string> expected{"name:网络适配器|接收字节数/秒|Intel[R] _2"};
        if (!byName)
            expected.push_back("index:510|264|Intel[R] _2");
        expected.push_back("name:网络适配器|发送字节数/秒|Intel[R] _2");
        if (!byName)
            expected.push_back("index:510|506|Intel[R] _2");
        EXPECT_EQ(expected, rig.counters.log->opens);
        EXPECT_EQ(1u, rig.objectNames().size());
    }
}

TEST(CaptureManager, ToggleExpandStartsAndStopsCapture)
{
    ManagerRig rig;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}, {kMacB, "B", "LAN B", {"192.0.2.2"}}};
    rig.platform.frames = {{"nmA", kMacA}, {"nmB", kMacB, 0}};
    CaptureManager& manager = rig.start();
    rig.addMeters();
    ASSERT_EQ((std::vector<std::string>{"CPU", "Disk", "A", "B"}), rig.objectNames());
    rig.journal.events.clear();

    const struct {
        std::uint32_t index;
        const char* events;
        int refreshes;
        std::uint32_t flagsA;
        std::uint32_t flagsB;
        std::size_t messages;
    } steps[] = {
        {0, "", 1, kObjectCollapsed, kObjectCollapsed, 0},      // CPU meter: no change, still refreshed
        {1, "", 2, kObjectCollapsed, kObjectCollapsed, 0},      // disk meter
        {2, "start nmA;", 3, 0, kObjectCollapsed, 0},           // expand A
        {3, "start nmA;start nmB;", 4, 0, kObjectCollapsed, 1}, // B fails: message, stays collapsed
        {4, "start nmA;start nmB;", 4, 0, kObjectCollapsed, 1}, // beyond the list: no refresh
        {2, "start nmA;start nmB;stop nmA;", 5, kObjectCollapsed, kObjectCollapsed, 1}, // collapse A
    };
    for (const auto& step : steps) {
        manager.toggleExpand(step.index);
        EXPECT_EQ(step.events, rig.journal.joined()) << "index " << step.index;
        EXPECT_EQ(step.refreshes, rig.panel.refreshes) << "index " << step.index;
        EXPECT_EQ(step.flagsA, rig.objectAt(2)->flags) << "index " << step.index;
        EXPECT_EQ(step.flagsB, rig.objectAt(3)->flags) << "index " << step.index;
        EXPECT_EQ(step.messages, rig.messages.shown.size()) << "index " << step.index;
    }
    EXPECT_EQ(CaptureManager::kMessageNoRights, rig.messages.shown.at(0));
    EXPECT_EQ(kObjectCollapsed | kObjectCpu, rig.objectAt(0)->flags);
    EXPECT_EQ(kObjectDisk | kObjectCollapsed, rig.objectAt(1)->flags);
}

// While the message box is up its loop dispatches messages, an Exit among them, whose stop takes the
// object list exclusively: the box must therefore not be shown under the shared lock.
TEST(CaptureManager, ExpandFailureMessageIsShownOutsideTheLockBeforeTheRefresh)
{
    class ProbingMessages : public UserMessages {
    public:
        ProbingMessages(TrafficModel& model, FakeNotifier& panel) : model_(model), panel_(panel) {}
        ~ProbingMessages() override
        {
            if (writer_.joinable())
                writer_.join();
        }
        void showWarning(const char*) override
        {
            refreshesBefore = panel_.refreshes;
            writer_ = std::thread([this] {
                ExclusiveLock lock(model_.objects());
                locked = true;
            });
            for (int i = 0; i < 200 && !locked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            writerGotTheLock = locked;
        }
        std::atomic<bool> locked{false};
        bool writerGotTheLock = false;
        int refreshesBefore = -1;

    private:
        TrafficModel& model_;
        FakeNotifier& panel_;
        std::thread writer_;
    };

    ManagerRig rig;
    ProbingMessages messages(rig.model, rig.panel);
    rig.services.messages = &messages;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}};
    rig.platform.frames = {{"nmA", kMacA, 0}};
    CaptureManager& manager = rig.start();
    ASSERT_EQ(1u, rig.objectNames().size());

    manager.toggleExpand(0);
    EXPECT_TRUE(messages.writerGotTheLock);
    EXPECT_EQ(0, messages.refreshesBefore);
    EXPECT_EQ(1, rig.panel.refreshes);
    EXPECT_EQ(kObjectCollapsed, rig.objectAt(0)->flags);
}

TEST(CaptureManager, StartFailureMessageDependsOnTheSystem)
{
    for (bool legacy : {false, true}) {
        ManagerRig rig;
        rig.services.legacySystem = legacy;
        rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}};
        rig.platform.packets = {{"192.0.2.1", 0}};
        CaptureManager& manager = rig.start();
        ASSERT_EQ(1u, rig.objectNames().size());
        EXPECT_FALSE(manager.startObjectCapture(*rig.objectAt(0)));
        ASSERT_EQ(1u, rig.messages.shown.size());
        EXPECT_EQ(legacy ? CaptureManager::kMessageLegacySystem : CaptureManager::kMessageNoRights,
                  rig.messages.shown[0]);
    }
}

TEST(CaptureManager, CollapseAllStopsOnlyExpandedAdapters)
{
    ManagerRig rig;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}, {kMacB, "B", "LAN B", {"192.0.2.2"}}};
    rig.platform.frames = {{"nmA", kMacA}, {"nmB", kMacB}};
    CaptureManager& manager = rig.start();
    rig.addMeters();
    rig.journal.events.clear();

    manager.collapseAll();
    EXPECT_EQ("", rig.journal.joined()) << "all collapsed: nothing stopped";

    manager.toggleExpand(3);
    rig.journal.events.clear();
    const int refreshes = rig.panel.refreshes;
    manager.collapseAll();
    EXPECT_EQ("stop nmB;", rig.journal.joined());
    EXPECT_EQ(kObjectCollapsed, rig.objectAt(3)->flags);
    EXPECT_EQ(refreshes, rig.panel.refreshes) << "no refresh follows";
}

TEST(CaptureManager, FramesFlowToItemsOnlyWhileRunning)
{
    ManagerRig rig;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}};
    rig.platform.frames = {{"nmA", kMacA}};
    CaptureManager& manager = rig.start();
    MonitorObject* a = rig.objectAt(0);
    auto* capture = static_cast<FakeFrameCapture*>(a->netMonCapture);

    std::vector<std::uint8_t> arp(60, 0);
    arp[12] = 0x08;
    arp[13] = 0x06;
    std::copy(kMacA.begin(), kMacA.end(), arp.begin() + 6); // sent by this adapter
    capture->deliver(arp);
    EXPECT_TRUE(a->items.isEmpty()) << "not started";

    manager.toggleExpand(0);
    capture->deliver(arp);
    ASSERT_NE(nullptr, a->items.first());
    EXPECT_STREQ("ARP", a->items.first()->name.c_str());
    EXPECT_EQ(72u, a->items.first()->history[rig.model.sampleIndex()].up);

    manager.stop();
    EXPECT_FALSE(manager.running());
}

TEST(CaptureManager, StopReleasesEverythingInOrder)
{
    ManagerRig rig;
    rig.platform.installs = true;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}, {kMacB, "B", "LAN B", {"192.0.2.2"}}};
    rig.platform.packets = {{"192.0.2.1"}, {"192.0.2.2"}};
    rig.settings.sections["Hide"] = {{"DNS", 0}};
    CaptureManager& manager = rig.start();
    EXPECT_TRUE(manager.hiddenItems().isHidden("dns"));
    manager.hiddenItems().hideItem("Ping");
    manager.toggleExpand(1);
    rig.journal.events.clear();

    manager.stop();
    // Every object's backend is stopped (a running one reports it), then the backends are deleted.
    EXPECT_EQ("stop 192.0.2.1;stop 192.0.2.2;delete 192.0.2.2;delete 192.0.2.1;unbind;",
              rig.journal.joined());
    EXPECT_EQ((std::vector<std::pair<std::string, std::uint32_t>>{{"Ping", 0}, {"DNS", 0}}),
              rig.settings.sections["Hide"]);
    EXPECT_FALSE(manager.hiddenItems().isHidden("DNS"));
    EXPECT_TRUE(manager.inventory().entries().isEmpty());
    EXPECT_EQ(kObjectCollapsed, rig.objectAt(0)->flags & kObjectCollapsed);
    EXPECT_EQ(0u, rig.objectAt(1)->flags) << "stop leaves the flags";
    EXPECT_EQ(nullptr, rig.objectAt(1)->adapter);
    EXPECT_EQ(nullptr, rig.objectAt(1)->rawCapture);

    rig.journal.events.clear();
    rig.manager.reset();
    EXPECT_EQ("remove component;", rig.journal.joined()) << "installed by this run, so removed at exit";
}

TEST(CaptureManager, ComponentNotInstalledByThisRunStays)
{
    ManagerRig rig;
    rig.start();
    rig.manager->stop();
    rig.journal.events.clear();
    rig.manager.reset();
    EXPECT_EQ("", rig.journal.joined());
}

} // namespace nivo
