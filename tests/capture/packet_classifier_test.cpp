#include "capture/packet_classifier.h"

#include "capture/fakes.h"
#include "capture/pcap_file.h"
#include "capture/service_namer.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

using fakes::FakeClock;
using fakes::FakeImages;
using fakes::FakeOwners;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOwnMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const Bytes kOwnIp{192, 0, 2, 1};
const Bytes kPeerIp{198, 51, 100, 9};

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ethernet(const Bytes& source, std::uint16_t type, const Bytes& payload,
               const Bytes& destination = kPeerMac)
{
    return destination + source +
           Bytes{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)} + payload;
}

Bytes ipv4(std::uint8_t protocol, const Bytes& payload, const Bytes& source = kPeerIp,
           std::uint8_t versionIhl = 0x45)
{
    Bytes header{versionIhl, 0, 0, 0, 0, 0, 0, 0, 64, protocol, 0, 0};
    return header + source + (source == kOwnIp ? kPeerIp : kOwnIp) + payload;
}

Bytes ipv6(std::uint8_t nextHeader, const Bytes& payload)
{
    Bytes header(40, 0);
    header[0] = 0x60;
    header[6] = nextHeader;
    return header + payload;
}

Bytes ports(std::uint16_t source, std::uint16_t destination, std::size_t headerLength = 20)
{
    Bytes header(headerLength, 0);
    const Bytes fields{static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source),
                       static_cast<std::uint8_t>(destination >> 8), static_cast<std::uint8_t>(destination)};
    for (std::size_t i = 0; i < headerLength && i < 4; ++i)
        header[i] = fields[i];
    return header;
}

Bytes prefix(const Bytes& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string fixture(const char* file)
{
    return std::string(NIVO_SOURCE_DIR) + "/tests/fixtures/pcap/" + file;
}

Bytes icmp(std::uint8_t type)
{
    return Bytes{type, 0, 0, 0, 0, 0, 0, 0};
}

struct Totals {
    std::uint64_t down = 0;
    std::uint64_t up = 0;
    bool operator==(const Totals& other) const { return down == other.down && up == other.up; }
};
using TotalsByName = std::map<std::string, Totals>;

void PrintTo(const Totals& totals, std::ostream* out)
{
    *out << "down " << totals.down << " up " << totals.up;
}

// A model with one expanded adapter object whose own MAC and IPv4 address are known.
struct Rig {
    Rig()
    {
        object = new MonitorObject;
        object->flags = 0;
        object->hasLocalMac = true;
        std::copy(kOwnMac.begin(), kOwnMac.end(), object->localMac.begin());
        object->hasLocalIpv4 = true;
        std::copy(kOwnIp.begin(), kOwnIp.end(), object->localIpv4.begin());
        model.addObject(object);
    }

    void frame(const Bytes& bytes, bool isEthernetII = true)
    {
        classifier.onFrame(bytes.data(), bytes.size(), isEthernetII, *object);
    }
    void packet(const Bytes& bytes) { classifier.onPacket(bytes.data(), bytes.size(), *object); }

    TotalsByName totals()
    {
        TotalsByName out;
        object->items.forEach([&](const TrafficItem& item) {
            Totals& sum = out[item.name.str()];
            for (const HistorySlot& slot : item.history) {
                sum.down += slot.down;
                sum.up += slot.up;
            }
        });
        return out;
    }

    FakeClock clock;
    TrafficModel model{clock};
    FakeOwners owners;
    FakeImages images;
    ServiceNamer namer{clock, &owners, &images};
    CriticalSection namerLock;
    std::atomic<bool> running{true};
    PacketClassifier classifier{model, namer, namerLock, running};
    MonitorObject* object = nullptr;
};

} // namespace

TEST(PacketClassifier, FramesAreNamedByProtocolAndPort)
{
    const struct {
        const char* what;
        Bytes frame;
        bool isEthernetII;
        const char* name; // nullptr: dropped without a charge
        bool up;
    } cases[] = {
        {"upload from local 80", ethernet(kOwnMac, 0x0800, ipv4(6, ports(80, 51000), kOwnIp)), true, "HTTP",
         true},
        {"download from remote 443", ethernet(kPeerMac, 0x0800, ipv4(6, ports(443, 50000))), true, "HTTPS",
         false},
        {"UDP to 53 from port 0", ethernet(kOwnMac, 0x0800, ipv4(17, ports(0, 53), kOwnIp)), true, "UDP",
         true},
        {"UDP from 53", ethernet(kPeerMac, 0x0800, ipv4(17, ports(53, 40000, 8))), true, "DNS", false},
        {"unknown ports", ethernet(kPeerMac, 0x0800, ipv4(6, ports(40001, 40002))), true, "TCP", false},
        {"local port in table 2", ethernet(kPeerMac, 0x0800, ipv4(6, ports(40001, 2301))), true, "Compaq",
         false},
        {"remote port in table 2 is not asked", ethernet(kOwnMac, 0x0800, ipv4(6, ports(40001, 2301))), true,
         "TCP", true},
        {"echo reply", ethernet(kPeerMac, 0x0800, ipv4(1, icmp(0))), true, "Ping", false},
        {"echo request", ethernet(kOwnMac, 0x0800, ipv4(1, icmp(8))), true, "Ping", true},
        {"unreachable", ethernet(kPeerMac, 0x0800, ipv4(1, icmp(3))), true, "ICMP", false},
        {"IGMP", ethernet(kPeerMac, 0x0800, ipv4(2, Bytes(8, 0))), true, "IGMP", false},
        {"IGP", ethernet(kPeerMac, 0x0800, ipv4(89, Bytes(8, 0))), true, "IGP", false},
        {"GRE", ethernet(kPeerMac, 0x0800, ipv4(47, Bytes(8, 0))), true, "未知IP协议0x2F", false},
        {"6in4 echo", ethernet(kPeerMac, 0x0800, ipv4(41, ipv6(58, icmp(128)))), true, "Ping", false},
        {"6in4 TCP", ethernet(kPeerMac, 0x0800, ipv4(41, ipv6(6, ports(22, 50000)))), true, "SSH", false},
        {"ICMPv6 echo reply", ethernet(kPeerMac, 0x86DD, ipv6(58, icmp(129))), true, "Ping", false},
        {"neighbour solicitation", ethernet(kPeerMac, 0x86DD, ipv6(58, icmp(135))), true, "ICMP", false},
        {"IPv6 UDP", ethernet(kPeerMac, 0x86DD, ipv6(17, ports(123, 123, 8))), true, "NTP", false},
        {"IPv6 hop-by-hop", ethernet(kPeerMac, 0x86DD, ipv6(0, Bytes(8, 0))), true, "未知IP6协议0x0", false},
        {"IPv6 next header 0xFE", ethernet(kPeerMac, 0x86DD, ipv6(0xFE, Bytes(8, 0))), true,
         "未知IP6协议0xFE", false},
        {"ARP", ethernet(kOwnMac, 0x0806, Bytes(28, 0)), true, "ARP", true},
        {"SAP", ethernet(kPeerMac, 0x0026, Bytes(28, 0)), true, "SAP", false},
        {"PPPoE discovery", ethernet(kPeerMac, 0x8863, Bytes(28, 0)), true, "PPP", false},
        {"PPPoE session", ethernet(kPeerMac, 0x8864, Bytes(28, 0)), true, "PPP", false},
        {"type 88 CC", ethernet(kPeerMac, 0x88CC, Bytes(28, 0)), true, "未知ETH协议0xCC88", false},
        {"VLAN tag", ethernet(kPeerMac, 0x8100, Bytes(28, 0)), true, "未知ETH协议0x81", false},
        {"bridge group", ethernet(kPeerMac, 0x0026, Bytes(28, 0), {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}),
         false, "Router", false},
        {"dropped group", ethernet(kPeerMac, 0x0026, Bytes(28, 0), {0x03, 0, 0, 0, 0, 0x02}), false, nullptr,
         false},
        {"other 802.3", ethernet(kPeerMac, 0x0182, Bytes(28, 0), {0x01, 0, 0x0C, 0xCC, 0xCC, 0xCC}), false,
         "未知协议0x8201", false},
        {"IPv6 inside type 0800", ethernet(kPeerMac, 0x0800, ipv6(58, icmp(128))), true, nullptr, false},
        {"IPv4 inside type 86DD", ethernet(kPeerMac, 0x86DD, ipv4(1, icmp(8)) + Bytes(20, 0)), true, nullptr,
         false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.frame(c.frame, c.isEthernetII);
        TotalsByName expected;
        const std::uint64_t bytes = c.frame.size() + 12;
        if (c.name)
            expected[c.name] = c.up ? Totals{0, bytes} : Totals{bytes, 0};
        EXPECT_EQ(expected, rig.totals()) << c.what;
    }
}

TEST(PacketClassifier, BuffersShorterThanTheirHeadersAreDropped)
{
    const Bytes tcp = ethernet(kPeerMac, 0x0800, ipv4(6, ports(443, 50000)));
    const struct {
        const char* what;
        Bytes frame;
        bool charged;
    } cases[] = {
        {"empty", Bytes{}, false},
        {"13 bytes of Ethernet header", prefix(tcp, 13), false},
        {"Ethernet header only, ARP", ethernet(kPeerMac, 0x0806, {}), true},
        {"Ethernet header only, IPv4", prefix(tcp, 14), false},
        {"19 bytes of IPv4 header", prefix(tcp, 14 + 19), false},
        {"IPv4 header without ports", prefix(tcp, 14 + 20 + 3), false},
        {"IPv4 header and the two ports", prefix(tcp, 14 + 20 + 4), true},
        {"header length beyond the buffer",
         ethernet(kPeerMac, 0x0800, ipv4(6, ports(443, 50000), kPeerIp, 0x4F)), false},
        {"header length 0 reads the ports inside the header",
         ethernet(kPeerMac, 0x0800, ipv4(6, {}, kPeerIp, 0x40)), true},
        {"ICMP without its type", ethernet(kPeerMac, 0x0800, ipv4(1, {})), false},
        {"39 bytes of IPv6 header", ethernet(kPeerMac, 0x86DD, prefix(ipv6(58, {}), 39)), false},
        {"IPv6 unknown next header with no payload", ethernet(kPeerMac, 0x86DD, ipv6(0, {})), true},
        {"IPv6 ICMP without its type", ethernet(kPeerMac, 0x86DD, ipv6(58, {})), false},
        {"802.3 header only", ethernet(kPeerMac, 0x0000, {}, {0x01, 0x80, 0xC2, 0, 0, 0}), true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.frame(c.frame, c.what[0] != '8');
        EXPECT_EQ(c.charged ? 1u : 0u, rig.totals().size()) << c.what;
    }
}

TEST(PacketClassifier, ByteCountsAndDirection)
{
    Rig rig;
    rig.frame(ethernet(kPeerMac, 0x0806, Bytes(46, 0))); // a 60-byte frame
    rig.frame(ethernet(kOwnMac, 0x0806, Bytes(28, 0)));  // 42 bytes, sent
    EXPECT_EQ((TotalsByName{{"ARP", {72, 54}}}), rig.totals());

    Rig packets;
    packets.packet(ipv4(6, ports(443, 50000)));                          // 40 bytes received
    packets.packet(ipv4(6, ports(50000, 443), kOwnIp) + Bytes(1460, 0)); // 1500 bytes sent
    packets.packet(Bytes{0x60} + Bytes(39, 0));                          // IPv6 on the raw path: dropped
    packets.packet(prefix(ipv4(1, icmp(8)), 19));                        // too short
    EXPECT_EQ((TotalsByName{{"HTTPS", {66, 1526}}}), packets.totals());

    // An object without its own addresses counts everything as received.
    Rig anonymous;
    anonymous.object->hasLocalMac = false;
    anonymous.object->hasLocalIpv4 = false;
    anonymous.frame(ethernet(kOwnMac, 0x0806, Bytes(28, 0)));
    anonymous.packet(ipv4(1, icmp(8), kOwnIp));
    EXPECT_EQ((TotalsByName{{"ARP", {54, 0}}, {"Ping", {54, 0}}}), anonymous.totals());
}

TEST(PacketClassifier, ProcessNamesComeFirstUnlessSwitchedOff)
{
    const Bytes download = ethernet(kPeerMac, 0x0800, ipv4(6, ports(443, 50000)));
    const Bytes upload = ethernet(kOwnMac, 0x0800, ipv4(6, ports(50000, 443), kOwnIp));
    for (bool namesOff : {false, true}) {
        Rig rig;
        rig.owners.owners = {{{50000, true}, 1234}};
        rig.images.images = {{1234, "browser.exe"}};
        rig.model.setFlags(namesOff ? option_flag::kNoProcessNames : 0);
        rig.frame(download);
        rig.frame(upload);
        const std::uint64_t down = download.size() + 12;
        const std::uint64_t up = upload.size() + 12;
        const char* expected = namesOff ? "HTTPS" : "Browser";
        EXPECT_EQ((TotalsByName{{expected, {down, up}}}), rig.totals()) << "names off " << namesOff;
        EXPECT_EQ(namesOff ? 0 : 1, rig.owners.fetches) << "the second packet is a cache hit";
    }
}

TEST(PacketClassifier, LocalServiceAfterRemoteServiceAndOwner)
{
    // Local port 80 with nobody owning it and a remote port without a name: the local service.
    // Local port 8080 and remote port 53 (both named): the remote one wins.
    Rig rig;
    rig.owners.missing = PortOwnerTable::kNoTable;
    rig.frame(ethernet(kOwnMac, 0x0800, ipv4(6, ports(80, 51000), kOwnIp)));
    rig.frame(ethernet(kPeerMac, 0x0800, ipv4(17, ports(53, 8080))));
    const auto totals = rig.totals();
    EXPECT_EQ(1u, totals.count("HTTP"));
    EXPECT_EQ(1u, totals.count("DNS"));
    EXPECT_EQ(2, rig.owners.fetches) << "the owner step runs once per packet; table 1 answers the rest";
}

TEST(PacketClassifier, NothingIsChargedWhileCaptureIsNotRunning)
{
    Rig rig;
    rig.running = false;
    rig.frame(ethernet(kPeerMac, 0x0806, Bytes(28, 0)));
    rig.packet(ipv4(1, icmp(8)));
    EXPECT_TRUE(rig.totals().empty());
    EXPECT_EQ(0, rig.owners.fetches);
}

TEST(PacketClassifier, ABatchChargesLikeSingleFramesAndLetsTheSamplerInAfterwards)
{
    const Bytes frames[] = {ethernet(kPeerMac, 0x0800, ipv4(6, ports(443, 50000))),
                            ethernet(kOwnMac, 0x0806, Bytes(28, 0)),
                            ethernet(kPeerMac, 0x0800, ipv4(17, ports(53, 50001)))};
    Rig single;
    for (const Bytes& frame : frames)
        single.frame(frame);
    Rig batched;
    std::atomic<bool> ticked{false};
    std::thread sampler;
    batched.classifier.beginBatch();
    for (const Bytes& frame : frames) {
        batched.frame(frame);
        if (!sampler.joinable()) { // a writer waits from now on: the charges inside the batch go on
            sampler = std::thread([&] {
                batched.model.tick();
                ticked = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    EXPECT_FALSE(ticked.load()) << "the sampler ticked inside a batch";
    batched.classifier.endBatch();
    sampler.join();
    EXPECT_TRUE(ticked.load());
    EXPECT_EQ(single.totals(), batched.totals());
}

TEST(PacketClassifier, EthernetIIFramesHaveATypeWhere8023FramesHaveALength)
{
    const struct {
        std::uint16_t field; // the type/length field, bytes 12 and 13
        std::size_t length;
        bool ethernetII;
    } cases[] = {
        // Types start at 0x0600, 802.3 lengths end at 1500 (0x05DC); the field is big-endian.
        {0x0800, 14, true},
        {0x0600, 14, true},
        {0xFFFF, 14, true},
        {0x05FF, 14, false},
        {0x05DC, 14, false},
        {0x0006, 14, false},
        // Too short to hold the field.
        {0x0800, 13, false},
        {0x0800, 0, false},
    };
    for (const auto& c : cases) {
        const Bytes frame = prefix(ethernet(kPeerMac, c.field, {}), c.length);
        EXPECT_EQ(c.ethernetII, isEthernetIIFrame(frame.data(), frame.size()))
            << std::hex << c.field << " " << c.length;
    }
    EXPECT_FALSE(isEthernetIIFrame(nullptr, 14));
}

TEST(PacketClassifier, RealCapturesGiveTheTotalsOfTheirFrames)
{
    // Expected totals: tshark's captured frame lengths per protocol, plus 12 bytes per frame, all
    // counted as received (the object's own MAC is in none of the files).
    const struct {
        const char* file;
        TotalsByName totals;
    } cases[] = {
        {"arp.pcap", {{"ARP", {396, 0}}}},
        {"icmp-ping.pcap", {{"Ping", {440, 0}}}},
        {"icmp6-mixed.pcap", {{"Ping", {1312, 0}}, {"ICMP", {3824, 0}}}},
        {"igmp.pcap", {{"IGMP", {728, 0}}}},
        {"ping6-in-ipv4.pcap", {{"Ping", {1460, 0}}}},
        {"pppoe.pcap", {{"PPP", {6012, 0}}}},
        {"802.1D_spanning_tree.pcap", {{"Router", {1008, 0}}}},
        {"3560_CDP.pcap", {{"未知协议0x8201", {1236, 0}}}},
        {"802.1ad_QinQ.pcap", {{"未知ETH协议0xA888", {152, 0}}}},
        {"icmp_dot1q.pcap", {{"未知ETH协议0x81", {1626, 0}}}},
        {"http-get.pcap", {{"HTTP", {6255, 0}}}},
        {"get-to-ssh-server.pcap", {{"SSH", {1338, 0}}}},
        {"pptp.pcap", {{"TCP", {2242, 0}}, {"未知IP协议0x2F", {106, 0}}}},
        {"ip4-trunc.pcap", {}},
        {"trunc-hdr.pcap", {}},
    };
    for (const auto& c : cases) {
        PcapFileReader capture(fixture(c.file));
        ASSERT_EQ(kLinkTypeEthernet, capture.linkType()) << c.file;
        Rig rig;
        PcapRecord record;
        while (capture.next(record))
            rig.frame(record.bytes, isEthernetIIFrame(record.bytes.data(), record.bytes.size()));
        EXPECT_EQ(PcapError::None, capture.error()) << c.file;
        EXPECT_EQ(c.totals, rig.totals()) << c.file;
    }
}

TEST(PacketClassifier, DirectionFromTheAdaptersOwnMacInARealCapture)
{
    PcapFileReader capture(fixture("http-get.pcap"));
    Rig rig;
    const std::uint8_t client[6] = {0xc8, 0xbc, 0xc8, 0x96, 0xd2, 0xa0};
    std::copy(std::begin(client), std::end(client), rig.object->localMac.begin());
    PcapRecord record;
    while (capture.next(record))
        rig.frame(record.bytes);
    EXPECT_EQ(PcapError::None, capture.error());
    EXPECT_EQ((TotalsByName{{"HTTP", {5561, 694}}}), rig.totals()); // per source MAC, from tshark
}

} // namespace nivo
