/*
 * Drives CaptureManager against fakes of the system, from start-up to stop. A test fills the
 * adapters and captures of a ManagerRig, calls start(), which binds captures to adapters and puts
 * objects into the model, and then expands, collapses, updates or stops. The fakes write their
 * calls to one shared journal, so the order of starts, stops and deletions can be compared as a
 * single string. What must be present at start-up has to be set before start(), because that is
 * when the manager reads it.
 */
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

// The addresses differ only in the last byte, so a comparison that stops early would mix them up.
constexpr std::array<std::uint8_t, 6> kMacA{0x02, 0, 0, 0, 0, 0xA};
constexpr std::array<std::uint8_t, 6> kMacB{0x02, 0, 0, 0, 0, 0xB};
constexpr std::array<std::uint8_t, 6> kMacC{0x02, 0, 0, 0, 0, 0xC};
constexpr std::array<std::uint8_t, 6> kMacD{0x02, 0, 0, 0, 0, 0xD};
constexpr std::array<std::uint8_t, 6> kMacUnknown{0x02, 0, 0, 0, 0, 0xF};

// Holds the model, the fakes and the manager of one test. The services point at members of this
// object, so it must stay where it was built.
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

    // Separate from the constructor so that a test can first change the lists and the services.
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
        // Walking the list needs at least the shared lock; the names are copied, so they stay
        // valid after it is released.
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

    // Index 0 is the front of the list, and an index past the end gives null. No lock is taken, so
    // the pointer is good only while nothing removes the object.
    MonitorObject* objectAt(std::uint32_t index)
    {
        MonitorObject* object = model.objects().first();
        while (object && index--)
            object = model.objects().next(object);
        return object;
    }

    // New objects go to the front, so the CPU meter added last ends up first and the adapters move
    // back by two: A goes from index 0 to 2. The model takes the objects over; nothing here
    // deletes them.
    void addMeters()
    {
        auto* disk = new MonitorObject;
        disk->flags = kObjectDisk | kObjectCollapsed;
        model.addObject(disk);
        auto* cpu = new MonitorObject;
        cpu->flags = kObjectCollapsed | kObjectCpu;
        model.addObject(cpu);
    }

    // The order of the members matters: the model is built with the clock and the platform with
    // the journal, so each must be declared after what it refers to.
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
    // Declared last and so destroyed first, while the model, the fakes and the journal it works
    // with still exist.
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
    // The last capture has a MAC that no adapter has, so it must not produce an object.
    rig.platform.frames = {
        {"nmA", kMacA}, {"nmB", kMacB}, {"nmC", kMacC}, {"nmD", kMacD}, {"nmX", kMacUnknown}};
    // B could be found by this address, but packet captures are not looked at once a frame capture
    // has been attached.
    rig.platform.packets = {{"192.0.2.2"}};
    CaptureManager& manager = rig.start();

    // Captures are enumerated newest first (X, D, C, B, A) and objects inserted at the front.
    EXPECT_EQ((std::vector<std::string>{"A", "D"}), rig.objectNames());
    EXPECT_EQ("bind;ensure;enumerate frames;", rig.journal.joined()) << "the packet path is not taken";
    MonitorObject* a = rig.objectAt(0);
    ASSERT_NE(nullptr, a->netMonCapture);
    EXPECT_EQ("nmA", static_cast<FakeFrameCapture*>(a->netMonCapture)->name());
    EXPECT_EQ(nullptr, a->rawCapture);
    // Start-up only attaches captures. The object stays collapsed until it is expanded, which is
    // what starts its capture.
    EXPECT_EQ(kObjectCollapsed, a->flags);
    EXPECT_TRUE(a->hasLocalMac());
    EXPECT_EQ(kMacA, a->localMac());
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
    // This capture fits no adapter, so the frame path attaches nothing and the packet path gets
    // its turn.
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
    EXPECT_TRUE(a->hasLocalIpv4());
    // The local address is the one of the bound capture, not the adapter's first address
    // 192.0.2.1.
    EXPECT_EQ((std::array<std::uint8_t, 4>{192, 0, 2, 5}), a->localIpv4());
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
    // All service pointers are null here, and start() must still leave the manager running, with
    // an empty list.
    bare.services = CaptureServices{}; // nothing from the system at all
    bare.start();
    EXPECT_TRUE(bare.objectNames().empty());
    EXPECT_TRUE(bare.manager->running());
}

// What a Linux machine shows: MACs that are all zero (loopback, tun, WireGuard) or shared (a bridge
// and its port, a VLAN on that port), interfaces without IPv4, and a link type without Ethernet header
// that only a packet capture serves. Each interface is its own adapter, bound to its own capture.
TEST(CaptureManager, CapturesThatNameTheirInterfaceMatchByName)
{
    constexpr std::array<std::uint8_t, 6> kZero{};
    ManagerRig rig;
    // With this set the captures report their interface, and adapters are matched by that name
    // instead of by MAC or address.
    rig.platform.namesThem = true;
    rig.adapters.adapters = {
        {kZero, "lo", "lo", {"127.0.0.1"}},
        {kMacA, "eth0", "eth0", {}}, // a bridge port: its address is on the bridge
        {kMacA, "br0", "br0", {"192.0.2.1"}},
        {kMacA, "eth0.10", "eth0.10", {"198.51.100.1"}},
        {kMacB, "v6only", "v6only", {}, {"2001:db8::1"}},
        {kZero, "tun0", "tun0", {"10.8.0.2"}},
        {kZero, "wg0", "wg0", {}, {"fd00:77::2"}},
    };
    // tun0 and wg0 have no frame capture, so they can only be served by a packet capture.
    rig.platform.frames = {{"frames lo", kZero, 1, "lo"},
                           {"frames eth0", kMacA, 1, "eth0"},
                           {"frames br0", kMacA, 1, "br0"},
                           {"frames eth0.10", kMacA, 1, "eth0.10"},
                           {"frames v6only", kMacB, 1, "v6only"}};
    // Each interface also offers a packet capture. Those already bound to a frame capture must not
    // get a second object from it.
    for (const auto& adapter : rig.adapters.adapters)
        rig.platform.packets.push_back(
            {adapter.addresses.empty() ? "" : adapter.addresses[0], 1, adapter.description});
    rig.start();

    // Unlike matching by address, matching by name reads both lists even though frame captures
    // were attached.
    EXPECT_EQ("bind;ensure;enumerate frames;enumerate packets;", rig.journal.joined());
    // The packet captures are handled after the frame captures and inserted in front of them, so
    // tun0 and wg0 lead. Within each group the order is that of the system.
    const struct {
        const char* adapter;
        bool frames; // else packets
    } expected[] = {
        {"tun0", false}, {"wg0", false},    {"lo", true},     {"eth0", true},
        {"br0", true},   {"eth0.10", true}, {"v6only", true},
    };
    ASSERT_EQ(std::size(expected), rig.objectNames().size());
    for (std::uint32_t i = 0; i < std::size(expected); ++i) {
        MonitorObject* object = rig.objectAt(i);
        EXPECT_EQ(expected[i].adapter, object->adapter->adapterName.str());
        EXPECT_EQ(expected[i].frames, object->netMonCapture != nullptr) << expected[i].adapter;
        // The two pointers have different types, so both are converted to their common base before
        // one is chosen.
        const CaptureBackend* bound = object->netMonCapture
                                          ? static_cast<CaptureBackend*>(object->netMonCapture)
                                          : static_cast<CaptureBackend*>(object->rawCapture);
        ASSERT_NE(nullptr, bound) << expected[i].adapter;
        EXPECT_EQ(expected[i].adapter, bound->interfaceName().str());
        // Being matched by name is what allows an object to take over later changes of its
        // adapter's addresses.
        EXPECT_TRUE(object->followsAdapterAddresses);
    }
    EXPECT_TRUE(rig.objectAt(0)->hasLocalIpv4()) << "tun0 tells direction by its address";
    EXPECT_FALSE(rig.objectAt(1)->hasLocalIpv4()) << "wg0 has no IPv4 address yet";
}

// Many interfaces (containers, VPN endpoints) must not make start-up or an address change cost the
// square of their number: one reading of the system per pass, a bounded number of queries per adapter.
TEST(CaptureManager, ManyInterfacesCostOneReadingPerPass)
{
    constexpr int kInterfaces = 500;
    ManagerRig rig;
    rig.platform.namesThem = true;
    for (int i = 0; i < kInterfaces; ++i) {
        const std::string name = "veth" + std::to_string(i);
        rig.adapters.adapters.push_back(
            {kMacA, name, name, {"10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)}});
        rig.platform.frames.push_back({name, kMacA, 1, name});
    }
    rig.start();
    EXPECT_EQ(std::size_t{kInterfaces}, rig.objectNames().size())
        << "one object each, though all share a MAC";
    EXPECT_EQ(0, rig.adapters.queries) << "matching by name asks for no addresses";

    // One pass reads the system once and then asks once for each adapter, so 500 interfaces cost
    // 500 queries and not 250000.
    rig.model.refreshAddresses();
    EXPECT_EQ(1, rig.adapters.refreshes);
    EXPECT_EQ(kInterfaces, rig.adapters.queries);
    EXPECT_EQ("10.1.0.1", rig.objectAt(0)->addressText.str());
    EXPECT_EQ("10.1.1.250", rig.objectAt(kInterfaces - 1)->addressText.str());
}

TEST(CaptureManager, TitleShowsIpv6WithoutIpv4AndLaterAddresses)
{
    ManagerRig rig;
    rig.platform.namesThem = true;
    rig.adapters.adapters = {
        {kMacA, "v6only", "v6only", {}, {"2001:db8::1", "fe80::1"}},
        {kMacB, "wlan0", "wlan0", {}}, // not joined yet
    };
    rig.platform.frames = {{"v6only", kMacA, 1, "v6only"}, {"wlan0", kMacB, 1, "wlan0"}};
    rig.start();
    ASSERT_EQ((std::vector<std::string>{"v6only", "wlan0"}), rig.objectNames());

    rig.model.refreshAddresses();
    // With several IPv6 addresses and no IPv4 address, the first one is shown.
    EXPECT_EQ("2001:db8::1", rig.objectAt(0)->addressText.str());
    EXPECT_EQ("", rig.objectAt(1)->addressText.str());

    // Only the adapter source changes; the objects and their captures stay, and the refresh alone
    // must bring the new text.
    rig.adapters.adapters[0].addresses = {"198.51.100.2"};
    rig.adapters.adapters[1].addresses = {"192.0.2.7"}; // the lease arrives
    rig.model.refreshAddresses();
    EXPECT_EQ("198.51.100.2", rig.objectAt(0)->addressText.str()) << "IPv4 before IPv6";
    EXPECT_EQ("192.0.2.7", rig.objectAt(1)->addressText.str());
}

// A randomised Wi-Fi MAC, a tunnel's new address or a new IPv6 privacy address must not turn what the
// adapter sends into download. Backends that do not name their interface keep the address they were
// bound with.
TEST(CaptureManager, OwnAddressesFollowTheAdapter)
{
    ManagerRig rig;
    rig.platform.namesThem = true;
    rig.adapters.followsChanges = true;
    rig.adapters.adapters = {
        {kMacA, "wlan0", "wlan0", {"192.0.2.1"}},
        {kMacB, "eth9", "eth9", {"192.0.2.9"}},
        {kMacC, "tun0", "tun0", {"10.8.0.2"}},
    };
    // The capture for eth9 carries no interface name, so it is matched by its MAC and serves as
    // the counterexample.
    rig.platform.frames = {{"wlan0", kMacA, 1, "wlan0"}, {"eth9", kMacB, 1}};
    rig.platform.packets = {{"10.8.0.2", 1, "tun0"}};
    CaptureManager& manager = rig.start();
    ASSERT_EQ((std::vector<std::string>{"tun0", "wlan0", "eth9"}), rig.objectNames());
    // Traffic is counted only for captures that were started, so all three are expanded first.
    for (std::uint32_t i = 0; i < 3; ++i)
        manager.toggleExpand(i);

    // Both adapters get the same new MAC, so one frame can show the difference between following
    // the change and keeping the old address.
    rig.adapters.adapters[0].mac = kMacD;
    rig.adapters.adapters[1].mac = kMacD;
    rig.adapters.adapters[2].addresses = {"10.8.0.6"};
    rig.adapters.adapters[2].ownIpv6 = {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}};
    // The changed addresses reach the objects in this pass; packets delivered before it would
    // still be judged by the old ones.
    rig.model.refreshAddresses();

    // An Ethernet frame with type 0x0806 in bytes 12 and 13 and the sender's MAC in bytes 6 to 11.
    // The destination stays zero, so only the sender can decide the direction.
    std::vector<std::uint8_t> arp(60, 0);
    arp[12] = 0x08;
    arp[13] = 0x06;
    std::copy(kMacD.begin(), kMacD.end(), arp.begin() + 6);
    // A bare IPv4 packet without Ethernet header: version 4 with a 20-byte header, protocol 1
    // (ICMP) in byte 9, and the sender's address from byte 12. The ICMP message therefore begins
    // at byte 20.
    std::vector<std::uint8_t> ping(84, 0);
    ping[0] = 0x45;
    ping[9] = 1;
    const std::uint8_t source[4] = {10, 8, 0, 6};
    std::copy(std::begin(source), std::end(source), ping.begin() + 12);
    ping[20] = 8; // echo request
    static_cast<FakeFrameCapture*>(rig.objectAt(1)->netMonCapture)->deliver(arp);
    static_cast<FakeFrameCapture*>(rig.objectAt(2)->netMonCapture)->deliver(arp);
    static_cast<FakePacketCapture*>(rig.objectAt(0)->rawCapture)->deliver(ping);
    // The 104 bytes are the 40-byte IPv6 header and the 64 bytes of payload.
    std::vector<std::uint8_t> ping6(104, 0); // from the new address, to one that is not tun0's
    ping6[0] = 0x60;
    ping6[5] = 64; // payload length
    ping6[6] = 58; // ICMPv6
    ping6[7] = 64;
    const std::uint8_t source6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};
    std::copy(std::begin(source6), std::end(source6), ping6.begin() + 8);
    // The destination begins at byte 24 and becomes 2000::1.
    ping6[24] = 0x20;
    ping6[39] = 1;
    ping6[40] = 128; // echo request
    static_cast<FakePacketCapture*>(rig.objectAt(0)->rawCapture)->deliver(ping6);

    // No new sample begins between the deliveries and this line, so everything charged is in this
    // one slot.
    const std::uint32_t slot = rig.model.sampleIndex();
    // A slot is given as download, then upload. The 60-byte frame is charged as 72, 12 more than
    // its length; the IP packets of 84 and 104 bytes are charged as 110 and 130, 26 more each.
    const struct {
        std::uint32_t index;
        HistorySlot charged;
    } expected[] = {
        {1, {0, 72}},        // wlan0 follows its new MAC: sent
        {2, {72, 0}},        // eth9's backend does not name its interface: it keeps the MAC it had
        {0, {0, 110 + 130}}, // tun0 follows its new IPv4 and IPv6 addresses
    };
    for (const auto& e : expected) {
        // The two pings need not fall under the same item, so the adapter's items are added up.
        HistorySlot charged{};
        rig.objectAt(e.index)->items.forEach([&](const TrafficItem& item) {
            charged.down += item.history[slot].down;
            charged.up += item.history[slot].up;
        });
        EXPECT_EQ(e.charged.down, charged.down) << e.index;
        EXPECT_EQ(e.charged.up, charged.up) << e.index;
    }
}

TEST(CaptureManager, StartFailureSaysWhyWhenTheBackendKnows)
{
    // A reason from the capture is appended to the general failure text. Without one the message
    // depends on the kind of system.
    const struct {
        bool legacy;
        const char* failure;
        std::string message;
    } cases[] = {
        {false, "", CaptureManager::kMessageNoRights},
        {false, "interface is down", std::string(CaptureManager::kMessageStartFailed) + "interface is down"},
        {false, "link type not supported",
         std::string(CaptureManager::kMessageStartFailed) + "link type not supported"},
        {true, "", CaptureManager::kMessageLegacySystem},
    };
    for (const auto& c : cases) {
        ManagerRig rig;
        rig.services.legacySystem = c.legacy;
        rig.platform.namesThem = true;
        rig.adapters.adapters = {{kMacA, "eth0", "eth0", {}}};
        // The 0 is the result of starting, so the capture exists and gets an object but cannot be
        // started.
        rig.platform.frames = {{"eth0", kMacA, 0, "eth0", c.failure}};
        CaptureManager& manager = rig.start();
        manager.toggleExpand(0);
        EXPECT_EQ(std::vector<std::string>{c.message}, rig.messages.shown) << c.failure;
        // A failed start leaves the object collapsed, so another toggle tries again.
        EXPECT_EQ(kObjectCollapsed, rig.objectAt(0)->flags);
    }
}

TEST(CaptureManager, CountersOpenByNameThenByIndex)
{
    // Round brackets become square ones and # becomes an underscore. Other bytes, multibyte text
    // included, stay as they are.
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
        // Each counter is tried by name first. When that fails the index follows at once, before
        // the next counter is opened, so the second round expects four attempts instead of two.
        std::vector<std::string> expected{"name:网络适配器|接收字节数/秒|Intel[R] _2"};
        if (!byName)
            expected.push_back("index:510|264|Intel[R] _2");
        expected.push_back("name:网络适配器|发送字节数/秒|Intel[R] _2");
        if (!byName)
            expected.push_back("index:510|506|Intel[R] _2");
        EXPECT_EQ(expected, rig.counters.log->opens);
        // The object is there whichever way the counters were opened.
        EXPECT_EQ(1u, rig.objectNames().size());
    }
}

// Captures that name their interface: each change of the interfaces brings objects for those that came
// into use and takes away those of interfaces that are gone, with their captures.
TEST(CaptureManager, InterfacesThatComeAndGoGainAndLoseObjects)
{
    ManagerRig rig;
    rig.platform.namesThem = true;
    // spare0 has neither an address nor a capture yet, so it gets no object at the start.
    rig.adapters.adapters = {{kMacA, "eth0", "eth0", {"192.0.2.1"}}, {kMacB, "spare0", "spare0", {}}};
    rig.platform.frames = {{"frames eth0", kMacA, 1, "eth0"}}; // spare0 is down without addresses
    CaptureManager& manager = rig.start();
    // No adapter has this name yet. The manager keeps it and applies it when veth1 appears further
    // down.
    manager.expandAdapters({"veth1"});
    EXPECT_EQ(std::vector<std::string>{"eth0"}, rig.objectNames());

    // Empties the journal so that the next comparison shows only what the following call does.
    rig.journal.events.clear();
    manager.updateAdapters();
    EXPECT_EQ(std::vector<std::string>{"eth0"}, rig.objectNames()) << "nothing changed";

    rig.adapters.adapters.push_back({kMacC, "veth1", "veth1", {"198.51.100.1"}});
    rig.platform.frames.push_back({"frames veth1", kMacC, 1, "veth1"});
    rig.platform.frames.push_back({"frames spare0", kMacB, 1, "spare0"}); // now up
    rig.journal.events.clear();
    const int posts = rig.panel.posts;
    // The new enumeration makes a second capture for eth0. That one is deleted, while the one
    // already bound to the object goes on.
    manager.updateAdapters();
    EXPECT_EQ((std::vector<std::string>{"veth1", "spare0", "eth0"}), rig.objectNames());
    EXPECT_EQ("enumerate frames;enumerate packets;delete frames eth0;start frames veth1;",
              rig.journal.joined())
        << "only the arrival named by --expand starts; the capture already held is not made twice";
    EXPECT_TRUE(rig.objectAt(0)->isExpanded());
    EXPECT_FALSE(rig.objectAt(1)->isExpanded());
    // A changed list is announced to the panel; the exact number of posts is left open.
    EXPECT_GT(rig.panel.posts, posts);

    // The two pops take away the captures of spare0 and veth1. The adapter spare0 is still listed,
    // so its object must stay although its capture is no longer offered.
    rig.adapters.adapters.erase(rig.adapters.adapters.begin() + 2); // veth1 deleted
    rig.platform.frames.pop_back();
    rig.platform.frames.pop_back();
    rig.journal.events.clear();
    manager.updateAdapters();
    EXPECT_EQ((std::vector<std::string>{"spare0", "eth0"}), rig.objectNames());
    // The capture is stopped before it is deleted. The captures are not enumerated, since no
    // adapter without an object is left.
    EXPECT_EQ("stop frames veth1;delete frames veth1;", rig.journal.joined());

    // An empty list is taken as a failed reading, not as the loss of all adapters, which would
    // delete every object.
    rig.adapters.adapters.clear(); // no reading at all: keep what is there
    manager.updateAdapters();
    EXPECT_EQ((std::vector<std::string>{"spare0", "eth0"}), rig.objectNames());

    manager.stop();
    rig.journal.events.clear();
    // After stop() an update that still arrives must neither enumerate nor start captures.
    manager.updateAdapters();
    EXPECT_EQ("", rig.journal.joined()) << "nothing after stop";
}

// Where the source tells the state of each link (Linux): every capture learns why its link does not
// work, and an adapter named for expansion whose capture fails on a link that does not work is tried
// again, without a message, once it works.
TEST(CaptureManager, CapturesFollowTheirLinksAndNamedAdaptersWaitForTheirs)
{
    ManagerRig rig;
    rig.platform.namesThem = true;
    const std::string down = "interface is down";
    // The last field is the reason why the link does not work; where it is left out, as for eth0,
    // there is none.
    rig.adapters.adapters = {{kMacA, "eth0", "eth0", {"192.0.2.1"}},
                             {kMacB, "veth1", "veth1", {"198.51.100.1"}, {}, {}, down},
                             {kMacC, "veth2", "veth2", {"198.51.100.2"}, {}, {}, down},
                             {kMacD, "tun0", "tun0", {"10.8.0.2"}, {}, {}, "no carrier"}};
    // The 0 makes the captures of veth1 and veth2 fail to start, with the same reason that their
    // links give.
    rig.platform.frames = {{"frames eth0", kMacA, 1, "eth0"},
                           {"frames veth1", kMacB, 0, "veth1", down},
                           {"frames veth2", kMacC, 0, "veth2", down}};
    rig.platform.packets = {{"tun0", 1, "tun0"}};
    CaptureManager& manager = rig.start();
    ASSERT_EQ((std::vector<std::string>{"tun0", "eth0", "veth1", "veth2"}), rig.objectNames());
    // Looks the object up on each call, so it returns the capture that is bound at that moment.
    const auto frames = [&rig](std::uint32_t index) {
        return static_cast<FakeFrameCapture*>(rig.objectAt(index)->netMonCapture);
    };
    // Writes the whole state as one line: the name, + for expanded or - for collapsed, and in
    // brackets what the capture says about its link. For example, tun0-(no carrier).
    const auto shown = [&rig] {
        std::string text;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const MonitorObject& object = *rig.objectAt(i);
            text += object.adapter->adapterName.str() + (object.isExpanded() ? "+" : "-") + "(" +
                    object.captureCondition->waitingReason().str() + ") ";
        }
        return text;
    };
    EXPECT_EQ("tun0-(no carrier) eth0-() veth1-(interface is down) veth2-(interface is down) ", shown());

    rig.journal.events.clear();
    // The result lists the adapters that have to wait, with the reason. tun0 also has a link
    // problem but is not listed, because its capture could be started.
    const auto waiting = manager.expandAdapters({"all"});
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"veth1", "interface is down"},
                                                                {"veth2", "interface is down"}}),
              waiting);
    EXPECT_EQ("start tun0;start frames eth0;start frames veth1;start frames veth2;", rig.journal.joined());
    // The text after the check is evaluated only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(rig.messages.shown.empty()) << rig.messages.shown.front();
    EXPECT_EQ("tun0+(no carrier) eth0+() veth1-(interface is down) veth2-(interface is down) ", shown());

    // The user expands and collapses veth2 while it waits: from then on the click decides.
    frames(2)->setStartResult(1);
    // Indices 2 and 3 are veth1 and veth2. Both could start from now on, so only the manager's own
    // decision can keep veth2 collapsed.
    frames(3)->setStartResult(1);
    // The first call expands veth2 and the second collapses it, which also ends its waiting.
    manager.toggleExpand(3);
    manager.toggleExpand(3);

    rig.adapters.adapters[0].linkProblem = down; // eth0 set down while it captures
    rig.adapters.adapters[1].linkProblem = "";   // veth1 and veth2 up
    rig.adapters.adapters[2].linkProblem = "";
    rig.journal.events.clear();
    const int posts = rig.panel.posts;
    // One pass does two things: it hands each capture the current state of its link, and it
    // retries waiting adapters whose link works again.
    manager.updateAdapters();
    EXPECT_EQ("start frames veth1;", rig.journal.joined()) << "eth0 keeps its capture; veth2 stays collapsed";
    EXPECT_EQ("tun0+(no carrier) eth0+(interface is down) veth1+() veth2-() ", shown());
    EXPECT_GT(rig.panel.posts, posts);
    EXPECT_TRUE(rig.messages.shown.empty()) << rig.messages.shown.front();
}

// Captures matched by MAC or address (Windows) cannot be told apart from the ones found at start: the
// adapters stay those of the start.
TEST(CaptureManager, CapturesMatchedByAddressKeepTheAdaptersOfTheStart)
{
    // namesThem is left off, so the captures do not tell which interface they belong to.
    ManagerRig rig;
    rig.adapters.adapters = {{kMacA, "A", "A", {"192.0.2.1"}}};
    rig.platform.frames = {{"frames A", kMacA, 1}};
    CaptureManager& manager = rig.start();
    rig.adapters.adapters.push_back({kMacB, "B", "B", {"192.0.2.2"}});
    rig.platform.frames.push_back({"frames B", kMacB, 1});
    rig.journal.events.clear();
    // The empty journal shows that the captures are not even enumerated.
    manager.updateAdapters();
    EXPECT_EQ("", rig.journal.joined());
    EXPECT_EQ(std::vector<std::string>{"A"}, rig.objectNames());
}

TEST(CaptureManager, ToggleExpandStartsAndStopsCapture)
{
    ManagerRig rig;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}, {kMacB, "B", "LAN B", {"192.0.2.2"}}};
    // The capture of B has 0 as its start result and will fail to start.
    rig.platform.frames = {{"nmA", kMacA}, {"nmB", kMacB, 0}};
    CaptureManager& manager = rig.start();
    rig.addMeters();
    ASSERT_EQ((std::vector<std::string>{"CPU", "Disk", "A", "B"}), rig.objectNames());
    rig.journal.events.clear();

    // The journal is not cleared between the steps, so each row repeats the earlier events.
    // Refreshes and messages are running totals as well. Flags of 0 mean expanded.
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
        // Indices 2 and 3 are A and B, behind the two meters. Checking both after each step shows
        // that a toggle leaves the other object alone.
        EXPECT_EQ(step.flagsA, rig.objectAt(2)->flags) << "index " << step.index;
        EXPECT_EQ(step.flagsB, rig.objectAt(3)->flags) << "index " << step.index;
        EXPECT_EQ(step.messages, rig.messages.shown.size()) << "index " << step.index;
    }
    EXPECT_EQ(CaptureManager::kMessageNoRights, rig.messages.shown.at(0));
    // The toggles at index 0 and 1 did not clear the collapsed flag of the meters.
    EXPECT_EQ(kObjectCollapsed | kObjectCpu, rig.objectAt(0)->flags);
    EXPECT_EQ(kObjectDisk | kObjectCollapsed, rig.objectAt(1)->flags);
}

// While the message box is up its loop dispatches messages, an Exit among them, whose stop takes the
// object list exclusively: the box must therefore not be shown under the shared lock.
TEST(CaptureManager, ExpandFailureMessageIsShownOutsideTheLockBeforeTheRefresh)
{
    // Takes the place of the message box. While the warning is shown, a second thread asks for the
    // exclusive lock, which it can get only if the caller has released the shared one.
    class ProbingMessages : public UserMessages {
    public:
        ProbingMessages(TrafficModel& model, FakeNotifier& panel) : model_(model), panel_(panel) {}
        ~ProbingMessages() override
        {
            // Destroying a thread that is still joinable ends the program. If the writer was
            // blocked during the warning, it gets the lock once the caller lets go, and the join
            // returns.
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
            // Waits at most about two seconds (200 times 10 ms). If the caller does hold the lock,
            // the test then fails instead of hanging.
            for (int i = 0; i < 200 && !locked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            writerGotTheLock = locked;
        }
        // Set by the writer thread while the warning's thread polls it, hence atomic.
        std::atomic<bool> locked{false};
        bool writerGotTheLock = false;
        // The -1 tells a warning that was not shown from one shown before the first refresh, which
        // gives 0.
        int refreshesBefore = -1;

    private:
        TrafficModel& model_;
        FakeNotifier& panel_;
        std::thread writer_;
    };

    ManagerRig rig;
    // Declared after the rig and so destroyed before it: the writer is joined while the model it
    // locks still exists.
    ProbingMessages messages(rig.model, rig.panel);
    rig.services.messages = &messages;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}};
    rig.platform.frames = {{"nmA", kMacA, 0}};
    CaptureManager& manager = rig.start();
    ASSERT_EQ(1u, rig.objectNames().size());

    manager.toggleExpand(0);
    EXPECT_TRUE(messages.writerGotTheLock);
    // The panel had not been refreshed when the warning appeared; the single refresh checked below
    // came afterwards.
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
        // The 0 lets the packet capture fail to start, so the messages are checked for this kind
        // of capture too.
        rig.platform.packets = {{"192.0.2.1", 0}};
        CaptureManager& manager = rig.start();
        ASSERT_EQ(1u, rig.objectNames().size());
        // Called directly, without a toggle: this method reports the failure itself and returns
        // false.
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

    // Index 3 is B, behind the two meters and A. It becomes the only expanded object.
    manager.toggleExpand(3);
    rig.journal.events.clear();
    // Taken after the toggle, which refreshes the panel itself, so the comparison below covers
    // collapseAll alone.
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
    // The adapter's own MAC as sender makes the frame count as upload.
    std::copy(kMacA.begin(), kMacA.end(), arp.begin() + 6); // sent by this adapter
    capture->deliver(arp);
    EXPECT_TRUE(a->items.isEmpty()) << "not started";

    manager.toggleExpand(0);
    // The same bytes as before; only the start in between makes them count.
    capture->deliver(arp);
    ASSERT_NE(nullptr, a->items.first());
    EXPECT_STREQ("ARP", a->items.first()->name.c_str());
    // The 60-byte frame is charged as 72. Only the second delivery is in the sum, otherwise it
    // would be 144.
    EXPECT_EQ(72u, a->items.first()->history[rig.model.sampleIndex()].up);

    manager.stop();
    EXPECT_FALSE(manager.running());
}

TEST(CaptureManager, StopReleasesEverythingInOrder)
{
    ManagerRig rig;
    // Makes this run count as the one that installed the capture component, which decides about
    // its removal at the end.
    rig.platform.installs = true;
    rig.adapters.adapters = {{kMacA, "A", "LAN A", {"192.0.2.1"}}, {kMacB, "B", "LAN B", {"192.0.2.2"}}};
    rig.platform.packets = {{"192.0.2.1"}, {"192.0.2.2"}};
    rig.settings.sections["Hide"] = {{"DNS", 0}};
    CaptureManager& manager = rig.start();
    // The entry was stored as DNS, so names are compared without regard to case.
    EXPECT_TRUE(manager.hiddenItems().isHidden("dns"));
    manager.hiddenItems().hideItem("Ping");
    // Index 1 is B. A stays collapsed, so stop() meets one object of each kind.
    manager.toggleExpand(1);
    rig.journal.events.clear();

    // A is stopped too, although it was not expanded. Deleting waits until all captures are
    // stopped, and unbinding comes last, when no capture is left.
    manager.stop();
    // Every object's backend is stopped (a running one reports it), then the backends are deleted.
    EXPECT_EQ("stop 192.0.2.1;stop 192.0.2.2;delete 192.0.2.2;delete 192.0.2.1;unbind;",
              rig.journal.joined());
    // The hidden names are written back with the latest first, so Ping stands before DNS.
    EXPECT_EQ((std::vector<std::pair<std::string, std::uint32_t>>{{"Ping", 0}, {"DNS", 0}}),
              rig.settings.sections["Hide"]);
    // The list in memory is emptied after it has been saved; the other way round the settings
    // would lose the names.
    EXPECT_FALSE(manager.hiddenItems().isHidden("DNS"));
    EXPECT_TRUE(manager.inventory().entries().isEmpty());
    EXPECT_EQ(kObjectCollapsed, rig.objectAt(0)->flags & kObjectCollapsed);
    EXPECT_EQ(0u, rig.objectAt(1)->flags) << "stop leaves the flags";
    // The objects stay in the model after stop(), while the adapters and captures are gone. Their
    // pointers must be null, or they would point to deleted memory.
    EXPECT_EQ(nullptr, rig.objectAt(1)->adapter);
    EXPECT_EQ(nullptr, rig.objectAt(1)->rawCapture);

    rig.journal.events.clear();
    // The component is removed when the manager is destroyed, not by stop(), whose journal above
    // ends with the unbinding.
    rig.manager.reset();
    EXPECT_EQ("remove component;", rig.journal.joined()) << "installed by this run, so removed at exit";
}

TEST(CaptureManager, ComponentNotInstalledByThisRunStays)
{
    ManagerRig rig;
    // installs is left off here, so the manager has found a component that it did not install.
    rig.start();
    rig.manager->stop();
    rig.journal.events.clear();
    rig.manager.reset();
    EXPECT_EQ("", rig.journal.joined());
}

} // namespace nivo
