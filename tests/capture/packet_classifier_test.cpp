/*
 * Checks how captured bytes become byte totals per name and direction: hand-built frames and
 * datagrams go through a PacketClassifier, and the sums are compared with exact expectations. The
 * builders nest from the inside out, so ethernet(..., ipv4(..., ports(...))) lays out one whole
 * frame. A Rig joins the classifier to a model, a namer and fakes; frame() and packet() feed it
 * and totals() reads back what was charged. Charges add up within a Rig, so independent cases need
 * a fresh one. Later tests cover process names, batches beside a sampler thread, and recorded
 * capture files.
 */
#include "capture/packet_classifier.h"

#include "capture/fakes.h"
#include "capture/pcap_file.h"
#include "capture/service_namer.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The kOwn values are what Rig registers on its adapter object, and direction follows from them: a
// frame or datagram whose source is an own address counts as up, anything else as down.
const Bytes kOwnMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const Bytes kOwnIp{192, 0, 2, 1};
const Bytes kPeerIp{198, 51, 100, 9};
const Bytes kOwnIp6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Bytes kPeerIp6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};

// The left side is taken by value and extended, so a chain of + keeps appending to a copy and the
// shared constants stay as they are.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Lays out destination, source, then the type with its high byte first: 0x0800 becomes 08 00 at
// offsets 12 and 13. The header is 14 bytes, without padding or checksum. The default destination
// is the peer even for received frames, which does no harm because direction is taken from the
// source.
Bytes ethernet(const Bytes& source, std::uint16_t type, const Bytes& payload,
               const Bytes& destination = kPeerMac)
{
    return destination + source +
           Bytes{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)} + payload;
}

// Makes a 20-byte header whose destination is the opposite side of the source, so passing kOwnIp
// alone turns a received datagram into a sent one. versionIhl can claim a header length other than
// the 20 bytes really present, which the short-buffer test uses.
Bytes ipv4(std::uint8_t protocol, const Bytes& payload, const Bytes& source = kPeerIp,
           std::uint8_t versionIhl = 0x45)
{
    // Only version/length, time to live (offset 8) and protocol (offset 9) are set. Total length
    // and checksum stay 0, so these tests rely on the classifier working from the buffer's size
    // and not from those fields.
    Bytes header{versionIhl, 0, 0, 0, 0, 0, 0, 0, 64, protocol, 0, 0};
    return header + source + (source == kOwnIp ? kPeerIp : kOwnIp) + payload;
}

// An IPv4 datagram that is a fragment: offset in 8-byte units, and whether more fragments follow.
Bytes ipv4Fragment(std::uint8_t protocol, const Bytes& payload, std::uint16_t offset, bool more)
{
    // Patches bytes 6 and 7 of a plain datagram: 0x2000 is the more-fragments bit and the low 13
    // bits are the offset. Offset 185 with more to follow gives 0x20B9, stored as 20 B9, and means
    // payload byte 1480.
    Bytes datagram = ipv4(protocol, payload);
    const auto field = static_cast<std::uint16_t>((more ? 0x2000 : 0) | offset);
    datagram[6] = static_cast<std::uint8_t>(field >> 8);
    datagram[7] = static_cast<std::uint8_t>(field);
    return datagram;
}

// Makes the fixed 40-byte header with the next header at offset 6. The payload length stays 0, and
// as in ipv4() the destination is the opposite side of the source.
Bytes ipv6(std::uint8_t nextHeader, const Bytes& payload, const Bytes& source = kPeerIp6)
{
    Bytes header{0x60, 0, 0, 0, 0, 0, nextHeader, 64};
    return header + source + (source == kOwnIp6 ? kPeerIp6 : kOwnIp6) + payload;
}

// An IPv6 extension header of (1 + units) × 8 bytes (hop-by-hop, routing, destination options).
Bytes extension(std::uint8_t nextHeader, std::uint8_t units = 0)
{
    // The length byte counts 8-byte units beyond the first, so units 0 gives 8 bytes and units 1
    // gives 16. The options are left as zeros.
    Bytes header((units + 1u) * 8u, 0);
    header[0] = nextHeader;
    header[1] = units;
    return header;
}

// An IPv6 fragment header: offset in 8-byte units, and whether more fragments follow.
Bytes fragment6(std::uint8_t nextHeader, std::uint16_t offset, bool more)
{
    // The offset sits above three low bits, the last of which is the more flag: offset 185 with
    // more to follow is 185 * 8 + 1 = 1481, or 0x05C9. Offset 0 without the flag is an atomic
    // fragment, a whole datagram that still carries this header.
    const auto field = static_cast<std::uint16_t>(offset << 3 | (more ? 1 : 0));
    return Bytes{nextHeader, 0, static_cast<std::uint8_t>(field >> 8), static_cast<std::uint8_t>(field), 0, 0,
                 0,          7};
}

// The rest of a VLAN tag after its type 0x8100/0x88A8: VLAN 5, then the type of what it carries.
Bytes tag(std::uint16_t type, const Bytes& payload)
{
    // The tag's own type is written by whatever encloses it, either ethernet() or an outer tag().
    // Nested calls therefore stack tags, each adding 4 bytes.
    return Bytes{0x00, 0x05, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)} + payload;
}

// Stands in for a TCP header at the default 20 bytes and for a UDP header at 8. Only the four port
// bytes are filled; lengths, flags and checksums stay 0.
Bytes ports(std::uint16_t source, std::uint16_t destination, std::size_t headerLength = 20)
{
    Bytes header(headerLength, 0);
    // Ports go high byte first, so 443 (0x01BB) is stored as 01 BB.
    const Bytes fields{static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source),
                       static_cast<std::uint8_t>(destination >> 8), static_cast<std::uint8_t>(destination)};
    // The bound on headerLength keeps a header shorter than four bytes from being written past its
    // end; it would simply hold part of the ports.
    for (std::size_t i = 0; i < headerLength && i < 4; ++i)
        header[i] = fields[i];
    return header;
}

// Cuts a frame short to imitate a truncated capture. count must not exceed bytes.size(), or the
// end iterator would lie outside the vector.
Bytes prefix(const Bytes& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// NIVO_SOURCE_DIR has to be a string defined at build time; with it the captures are found
// whatever the working directory of the test run.
std::string fixture(const char* file)
{
    return std::string(NIVO_SOURCE_DIR) + "/tests/fixtures/pcap/" + file;
}

// Serves both ICMP and ICMPv6, whose type numbers differ: an echo request is 8 over IPv4 but 128
// over IPv6, so the type must suit the enclosing header.
Bytes icmp(std::uint8_t type)
{
    return Bytes{type, 0, 0, 0, 0, 0, 0, 0};
}

// Byte sums of one name. The equality operator is what lets whole maps of these be compared in a
// single expectation.
struct Totals {
    std::uint64_t down = 0;
    std::uint64_t up = 0;
    bool operator==(const Totals& other) const { return down == other.down && up == other.up; }
};
using TotalsByName = std::map<std::string, Totals>;

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Totals.
// Without it a failed comparison would print raw bytes in place of the two sums.
void PrintTo(const Totals& totals, std::ostream* out)
{
    *out << "down " << totals.down << " up " << totals.up;
}

// A model with one expanded adapter object whose own MAC and IPv4 address are known.
struct Rig {
    // Gives the object its addresses before adding it to the model. The Rig keeps a plain pointer
    // for the tests to use and has no destructor that deletes the object.
    Rig()
    {
        object = new MonitorObject;
        object->flags = 0;
        std::array<std::uint8_t, 6> mac{};
        std::copy(kOwnMac.begin(), kOwnMac.end(), mac.begin());
        object->setLocalMac(mac);
        std::array<std::uint8_t, 4> ip{};
        std::copy(kOwnIp.begin(), kOwnIp.end(), ip.begin());
        object->setLocalIpv4(ip);
        // emplace_back() adds one address entry and the copy fills it in place. The list can hold
        // several IPv6 addresses, where the MAC and IPv4 address are set as single values.
        std::copy(kOwnIp6.begin(), kOwnIp6.end(), object->localIpv6.emplace_back().begin());
        model.addObject(object);
    }

    // wireLength 0: the frame was captured whole.
    void frame(const Bytes& bytes, bool isEthernetII = true, std::size_t wireLength = 0)
    {
        classifier.onFrame(bytes.data(), bytes.size(), wireLength ? wireLength : bytes.size(), isEthernetII,
                           *object);
    }
    // Feeds a bare IP datagram. With no link header there is no MAC to compare, so direction comes
    // from the IP source address.
    void packet(const Bytes& bytes, std::size_t wireLength = 0)
    {
        classifier.onPacket(bytes.data(), bytes.size(), wireLength ? wireLength : bytes.size(), *object);
    }

    // Adds up the history slots of each item, so it does not matter which slot a charge landed in
    // or whether the model ticked in between. Items that share a name are merged.
    TotalsByName totals()
    {
        TotalsByName out;
        object->items.forEach([&](const TrafficItem& item) {
            // Indexing creates the entry even if the item's history is all zero, so an item made
            // without a charge would still show up as a difference from the expected map.
            Totals& sum = out[item.name.str()];
            for (const HistorySlot& slot : item.history) {
                sum.down += slot.down;
                sum.up += slot.up;
            }
        });
        return out;
    }

    // Members are built in declaration order and destroyed in reverse. Each one must stay below
    // those its initialiser names: the clock before the model, the fakes before the namer, and
    // model, namer and running before the classifier.
    FakeClock clock;
    TrafficModel model{clock};
    FakeOwners owners;
    FakeImages images;
    ServiceNamer namer{clock, &owners, &images};
    // Starts as true so that tests charge by default. It is atomic because the classifier takes a
    // std::atomic<bool>, which another thread may clear.
    std::atomic<bool> running{true};
    PacketClassifier classifier{model, namer, running};
    MonitorObject* object = nullptr;
};

} // namespace

TEST(PacketClassifier, FramesAreNamedByProtocolAndPort)
{
    // Ports are judged from the adapter's side. 2301 is named as the local port of a received
    // frame, yet the same port pair in a sent frame makes it remote and yields plain TCP. Local
    // port 0 yields plain UDP even with remote port 53. Unknown types are named with their two
    // bytes swapped: 0x88CC on the wire reads 0xCC88, and 0x0182 reads 0x8201.
    const struct {
        const char* what;
        Bytes frame;
        // Tells the classifier how to read bytes 12 and 13. The same value 0x0026 is SAP when this
        // is true, but when it is false the destination group decides between Router and a dropped
        // frame.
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
        {"IPv6 next header 0xFE", ethernet(kPeerMac, 0x86DD, ipv6(0xFE, Bytes(8, 0))), true,
         "未知IP6协议0xFE", false},
        {"ARP", ethernet(kOwnMac, 0x0806, Bytes(28, 0)), true, "ARP", true},
        {"SAP", ethernet(kPeerMac, 0x0026, Bytes(28, 0)), true, "SAP", false},
        {"PPPoE discovery", ethernet(kPeerMac, 0x8863, Bytes(28, 0)), true, "PPP", false},
        {"PPPoE session", ethernet(kPeerMac, 0x8864, Bytes(28, 0)), true, "PPP", false},
        {"type 88 CC", ethernet(kPeerMac, 0x88CC, Bytes(28, 0)), true, "未知ETH协议0xCC88", false},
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
        // With a new rig for each case the map holds this frame's charge alone, so a charge under
        // a second name fails the comparison too.
        Rig rig;
        rig.frame(c.frame, c.isEthernetII);
        TotalsByName expected;
        // The frame path adds 12 bytes to the frame's size: ARP with 28 bytes of payload is 14 +
        // 28 = 42 bytes and is charged as 54.
        const std::uint64_t bytes = c.frame.size() + 12;
        if (c.name)
            expected[c.name] = c.up ? Totals{0, bytes} : Totals{bytes, 0};
        EXPECT_EQ(expected, rig.totals()) << c.what;
    }
}

// Headers of real networks: IPv6 extension headers, fragments, VLAN tags, and frames longer on the
// wire than captured (headers-only captures, merged segments).
TEST(PacketClassifier, HeaderChainsFragmentsTagsAndWireLength)
{
    // Builds as many headers as the classifier will follow, each announcing another header of type
    // 60. The case then appends one more that announces TCP; that one is never reached, so the
    // frame is named after the pending type 60, which is 0x3C.
    Bytes tooManyOptions;
    for (int i = 0; i < PacketClassifier::kMaxIpv6ExtensionHeaders; ++i)
        tooManyOptions = tooManyOptions + extension(60);
    const Bytes https = ipv4(6, ports(443, 50000));
    // A group address for the 802.3 case inside a tag. The frame is handed over as Ethernet II,
    // yet the inner field 0x0026 is too small for a type, so the name must come from this
    // destination.
    const Bytes stpGroup{0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    // The later fragments carry bytes that look like a header: 443 to 443, or an echo type.
    // Reading them as one would give HTTPS or Ping, whereas the expected name is that of the
    // protocol alone. A first fragment, at offset 0, does hold its ports and is named by them.
    const struct {
        const char* what;
        Bytes bytes;        // a frame, or with `packet` an IP datagram
        bool packet;        // through onPacket (26 bytes added) instead of onFrame (12)
        std::size_t onWire; // 0: as captured
        const char* name;   // nullptr: dropped without a charge
        bool up;
    } cases[] = {
        // IPv6 extension headers are followed to the transport header.
        {"hop-by-hop, UDP", ethernet(kPeerMac, 0x86DD, ipv6(0, extension(17) + ports(123, 123, 8))), false, 0,
         "NTP", false},
        {"listener report behind hop-by-hop", ethernet(kOwnMac, 0x86DD, ipv6(0, extension(58) + icmp(143))),
         false, 0, "ICMP", true},
        {"16-byte destination options, TCP",
         ethernet(kPeerMac, 0x86DD, ipv6(60, extension(6, 1) + ports(443, 50000))), false, 0, "HTTPS", false},
        {"routing, first fragment, TCP",
         ethernet(kPeerMac, 0x86DD, ipv6(43, extension(44) + fragment6(6, 0, true) + ports(22, 50000))),
         false, 0, "SSH", false},
        {"atomic fragment, UDP",
         ethernet(kPeerMac, 0x86DD, ipv6(44, fragment6(17, 0, false) + ports(53, 40000, 8))), false, 0, "DNS",
         false},
        {"chain at its bound", ethernet(kPeerMac, 0x86DD, ipv6(60, tooManyOptions + extension(6))), false, 0,
         "未知IP6协议0x3C", false},
        {"extension header cut short", ethernet(kPeerMac, 0x86DD, ipv6(0, Bytes(7, 0))), false, 0, nullptr,
         false},
        {"extension header longer than the capture", ethernet(kPeerMac, 0x86DD, ipv6(60, extension(6, 4))),
         false, 0, nullptr, false},
        {"no next header", ethernet(kPeerMac, 0x86DD, ipv6(60, extension(59))), false, 0, "未知IP6协议0x3B",
         false},
        // Later fragments hold payload where the first holds the transport header.
        {"later IPv6 fragment of UDP",
         ethernet(kPeerMac, 0x86DD, ipv6(44, fragment6(17, 185, true) + ports(443, 443))), false, 0, "UDP",
         false},
        {"later IPv6 fragment of an echo",
         ethernet(kPeerMac, 0x86DD, ipv6(44, fragment6(58, 185, false) + icmp(128))), false, 0, "ICMP",
         false},
        {"first IPv4 fragment", ethernet(kPeerMac, 0x0800, ipv4Fragment(17, ports(443, 50000, 8), 0, true)),
         false, 0, "HTTPS", false},
        {"later IPv4 fragment of UDP",
         ethernet(kPeerMac, 0x0800, ipv4Fragment(17, ports(443, 443) + Bytes(1460, 0), 185, true)), false, 0,
         "UDP", false},
        {"last IPv4 fragment of TCP", ethernet(kPeerMac, 0x0800, ipv4Fragment(6, ports(80, 80), 370, false)),
         false, 0, "TCP", false},
        {"later IPv4 fragment of an echo", ethernet(kPeerMac, 0x0800, ipv4Fragment(1, icmp(8), 185, false)),
         false, 0, "ICMP", false},
        {"later IPv4 fragment of IPv6",
         ethernet(kPeerMac, 0x0800, ipv4Fragment(41, ipv6(58, icmp(128)), 185, false)), false, 0, "IPv6",
         false},
        {"later IPv4 fragment of GRE", ethernet(kPeerMac, 0x0800, ipv4Fragment(47, Bytes(8, 0), 185, false)),
         false, 0, "未知IP协议0x2F", false},
        // VLAN tags are skipped, up to two.
        {"802.1Q, IPv4", ethernet(kPeerMac, 0x8100, tag(0x0800, https)), false, 0, "HTTPS", false},
        {"802.1Q, IPv6", ethernet(kOwnMac, 0x8100, tag(0x86DD, ipv6(58, icmp(128)))), false, 0, "Ping", true},
        {"QinQ, ARP", ethernet(kOwnMac, 0x88A8, tag(0x8100, tag(0x0806, Bytes(28, 0)))), false, 0, "ARP",
         true},
        {"three tags", ethernet(kPeerMac, 0x8100, tag(0x8100, tag(0x8100, tag(0x0800, https)))), false, 0,
         "未知ETH协议0x81", false},
        {"tag cut short", ethernet(kPeerMac, 0x8100, Bytes{0x00, 0x05, 0x08}), false, 0, nullptr, false},
        {"802.3 inside a tag", ethernet(kPeerMac, 0x8100, tag(0x0026, Bytes(38, 0)), stpGroup), false, 0,
         "Router", false},
        // The wire length is charged, never less than what was captured.
        {"headers of a merged segment", ethernet(kPeerMac, 0x0800, https), false, 65226, "HTTPS", false},
        {"wire length below the captured bytes", ethernet(kPeerMac, 0x0800, https), false, 20, "HTTPS",
         false},
        {"datagram of a jumbo frame", ipv4(17, ports(53, 40000, 8)), true, 9000, "DNS", false},
        // IPv6 datagrams on the packet path, sent when from one of the adapter's own addresses.
        {"IPv6 datagram received", ipv6(17, ports(53, 40000, 8)), true, 0, "DNS", false},
        {"IPv6 datagram sent", ipv6(0, extension(6) + ports(50000, 443), kOwnIp6), true, 0, "HTTPS", true},
        {"later IPv4 fragment on the packet path", ipv4Fragment(17, ports(443, 443), 185, true), true, 0,
         "UDP", false},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Frames are all passed as Ethernet II here, so what lies behind a VLAN tag has to be
        // worked out from the tag's inner type.
        if (c.packet)
            rig.packet(c.bytes, c.onWire);
        else
            rig.frame(c.bytes, true, c.onWire);
        // The larger of the two lengths counts. The merged segment costs 65226 + 12 = 65238; a
        // wire length of 20 for 54 captured bytes costs 54 + 12 = 66; the jumbo datagram costs
        // 9000 + 26 = 9026.
        const std::uint64_t bytes = std::max(c.onWire, c.bytes.size()) + (c.packet ? 26 : 12);
        TotalsByName expected;
        if (c.name)
            expected[c.name] = c.up ? Totals{0, bytes} : Totals{bytes, 0};
        EXPECT_EQ(expected, rig.totals()) << c.what;
    }
}

// The same port may belong to one process over IPv4 and another over IPv6; names never mix.
TEST(PacketClassifier, OwnersAreLookedUpInTheTablesOfTheFlowsFamily)
{
    Rig rig;
    // Keys are a port and whether it is TCP, values are process ids. The two maps hold the same
    // key with different ids, so a lookup in the wrong family shows up as the wrong name.
    rig.owners.owners = {{{8080, true}, 1}};
    rig.owners.owners6 = {{{8080, true}, 2}};
    rig.images.images = {{1, "proxy4.exe"}, {2, "proxy6.exe"}};
    const Bytes overIpv4 = ethernet(kPeerMac, 0x0800, ipv4(6, ports(50000, 8080)));
    const Bytes overIpv6 = ethernet(kPeerMac, 0x86DD, ipv6(6, ports(50000, 8080)));
    // The outer header is IPv4 but the TCP flow runs over the inner IPv6, so the owner must come
    // from the IPv6 table.
    const Bytes sixInFour = ethernet(kPeerMac, 0x0800, ipv4(41, ipv6(6, ports(50000, 8080))));
    // The second round repeats the same flows, so its names have to come from the cache and must
    // still be kept apart by family.
    for (int round = 0; round < 2; ++round) {
        rig.frame(overIpv4);
        rig.frame(overIpv6);
        rig.frame(sixInFour);
    }
    // In numbers: the IPv6 frame is 74 + 12 = 86 and the tunnelled one 94 + 12 = 106, so two
    // rounds give Proxy6 384 bytes. Proxy4 gets 2 * (54 + 12) = 132.
    const std::uint64_t ipv6Bytes = 2 * (overIpv6.size() + 12 + sixInFour.size() + 12);
    EXPECT_EQ((TotalsByName{{"Proxy4", {2 * (overIpv4.size() + 12), 0}}, {"Proxy6", {ipv6Bytes, 0}}}),
              rig.totals());
    EXPECT_EQ(2, rig.owners.fetches) << "each family's owner is cached apart";
}

TEST(PacketClassifier, BuffersShorterThanTheirHeadersAreDropped)
{
    const Bytes tcp = ethernet(kPeerMac, 0x0800, ipv4(6, ports(443, 50000)));
    // The cases sit on both sides of each limit. For TCP the four port bytes are enough, so 14 +
    // 20 + 4 = 38 bytes are charged and 37 are not. A first byte of 0x4F claims 15 * 4 = 60 bytes
    // of IPv4 header where only 40 bytes follow the Ethernet header, so no ports can be read.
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
        {"IPv6 unknown next header with no payload", ethernet(kPeerMac, 0x86DD, ipv6(0xFE, {})), true},
        {"IPv6 ICMP without its type", ethernet(kPeerMac, 0x86DD, ipv6(58, {})), false},
        {"802.3 header only", ethernet(kPeerMac, 0x0000, {}, {0x01, 0x80, 0xC2, 0, 0, 0}), true},
    };
    for (const auto& c : cases) {
        Rig rig;
        // The label doubles as a switch: the one starting with '8' is the 802.3 case and is passed
        // as not Ethernet II. Rewording a label so that it gains or loses a leading '8' changes
        // what is tested.
        rig.frame(c.frame, c.what[0] != '8');
        // Only the number of names is compared, since a single frame yields one item or none; the
        // names themselves are checked in the tests above.
        EXPECT_EQ(c.charged ? 1u : 0u, rig.totals().size()) << c.what;
    }
}

TEST(PacketClassifier, ByteCountsAndDirection)
{
    Rig rig;
    rig.frame(ethernet(kPeerMac, 0x0806, Bytes(46, 0))); // a 60-byte frame
    rig.frame(ethernet(kOwnMac, 0x0806, Bytes(28, 0)));  // 42 bytes, sent
    // Received 60 + 12 = 72 and sent 42 + 12 = 54 bytes meet in one ARP item, with the directions
    // kept apart.
    EXPECT_EQ((TotalsByName{{"ARP", {72, 54}}}), rig.totals());

    // The packet path adds 26 bytes, 14 more than the frame path, which equals an Ethernet header.
    // A 40-byte datagram thus costs 66 either way: 40 + 26 here, or 54 + 12 as a frame.
    Rig packets;
    packets.packet(ipv4(6, ports(443, 50000)));                          // 40 bytes received
    packets.packet(ipv4(6, ports(50000, 443), kOwnIp) + Bytes(1460, 0)); // 1500 bytes sent
    packets.packet(ipv6(6, ports(443, 50000)));                          // 60 bytes received
    packets.packet(ipv6(6, ports(50000, 443), kOwnIp6));                 // 60 bytes sent
    packets.packet(prefix(ipv4(1, icmp(8)), 19));                        // too short
    packets.packet(prefix(ipv6(58, icmp(128)), 39));                     // too short
    // Forty bytes would be long enough for either IP header, so this one is dropped for its
    // version nibble 5 and not for its size.
    packets.packet(Bytes{0x50} + Bytes(39, 0));                          // neither IPv4 nor IPv6
    EXPECT_EQ((TotalsByName{{"HTTPS", {66 + 86, 1526 + 86}}}), packets.totals());

    // An object without its own addresses counts everything as received.
    Rig anonymous;
    // Clears what the Rig constructor set. The frame and the datagram below both have an own
    // source address and would otherwise count as up; 42 + 12 and 28 + 26 both come to 54.
    anonymous.object->forgetLocalAddresses();
    anonymous.frame(ethernet(kOwnMac, 0x0806, Bytes(28, 0)));
    anonymous.packet(ipv4(1, icmp(8), kOwnIp));
    EXPECT_EQ((TotalsByName{{"ARP", {54, 0}}, {"Ping", {54, 0}}}), anonymous.totals());
}

// The local port is 50000 in both frames, as destination when received and as source when sent, so
// both lead to the same owner entry. The remote port 443 supplies the name once process names are
// off.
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
        // With names off the owner table is not asked at all, so the switch also saves the lookup
        // and does not merely hide its result.
        EXPECT_EQ(namesOff ? 0 : 1, rig.owners.fetches) << "the second packet is a cache hit";
    }
}

TEST(PacketClassifier, LocalServiceAfterRemoteServiceAndOwner)
{
    // Local port 80 with nobody owning it and a remote port without a name: the local service.
    // Local port 8080 and remote port 53 (both named): the remote one wins.
    Rig rig;
    // No port has an owner in this rig, so both frames fall through to the names of their ports.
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
    // The flag changes after the classifier was built, so this passes only if the classifier looks
    // at it again for each frame or packet.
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
    // The reference run: the same frames without a batch, against which the batched totals are
    // compared at the end.
    Rig single;
    for (const Bytes& frame : frames)
        single.frame(frame);
    Rig batched;
    std::atomic<bool> ticked{false};
    std::thread sampler;
    batched.classifier.beginBatch();
    for (const Bytes& frame : frames) {
        batched.frame(frame);
        // The thread is not joinable until it has been started, so this branch runs once, after
        // the first frame.
        if (!sampler.joinable()) { // a writer waits from now on: the charges inside the batch go on
            sampler = std::thread([&] {
                batched.model.tick();
                ticked = true;
            });
            // Gives the thread time to reach tick() and wait there, so the remaining frames are
            // charged with a writer pending. If it starts later than this, the expectations still
            // hold.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    // Has to be read before endBatch(), because from then on the sampler may tick at any moment.
    // The flag is atomic since the other thread writes it.
    EXPECT_FALSE(ticked.load()) << "the sampler ticked inside a batch";
    // Must come before join(): the sampler cannot finish its tick while the batch is open, so
    // joining first would wait forever.
    batched.classifier.endBatch();
    sampler.join();
    EXPECT_TRUE(ticked.load());
    // Read after the join, so nothing changes the model meanwhile. The tick that happened only in
    // the batched rig makes no difference, as totals() sums over the history slots.
    EXPECT_EQ(single.totals(), batched.totals());
}

TEST(PacketClassifier, EthernetIIFramesHaveATypeWhere8023FramesHaveALength)
{
    // 0x05FF lies between the largest length and the smallest type and counts as not Ethernet II.
    // 0x0006 guards the byte order: read low byte first it would be 0x0600 and pass as a type.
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
        // A length of 13 keeps just the first byte of the field, so the function must check the
        // size before it reads the second.
        const Bytes frame = prefix(ethernet(kPeerMac, c.field, {}), c.length);
        EXPECT_EQ(c.ethernetII, isEthernetIIFrame(frame.data(), frame.size()))
            << std::hex << c.field << " " << c.length;
    }
    // A null pointer gives false even when the stated length would be enough, so the pointer has
    // to be tested before the field is read.
    EXPECT_FALSE(isEthernetIIFrame(nullptr, 14));
}

TEST(PacketClassifier, RealCapturesGiveTheTotalsOfTheirFrames)
{
    // Expected totals: tshark's frame lengths (on the wire) per protocol, plus 12 bytes per frame, all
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
        {"802.1ad_QinQ.pcap", {{"ARP", {152, 0}}}},
        {"icmp_dot1q.pcap", {{"Ping", {1170, 0}}, {"ARP", {456, 0}}}},
        {"ipv6-http-atomic-frag.pcap", {{"HTTP", {3668, 0}}, {"ICMP", {196, 0}}}},
        {"smtp-snaplen68.pcap", {{"SMTP", {2281, 0}}}}, // the wire lengths, not the 68 bytes kept
        {"http-get.pcap", {{"HTTP", {6255, 0}}}},
        {"get-to-ssh-server.pcap", {{"SSH", {1338, 0}}}},
        {"pptp.pcap", {{"TCP", {2242, 0}}, {"未知IP协议0x2F", {106, 0}}}},
        {"ip4-trunc.pcap", {}},
        {"trunc-hdr.pcap", {}},
    };
    for (const auto& c : cases) {
        PcapFileReader capture(fixture(c.file));
        // The frames are read as Ethernet below, so another link type makes the totals
        // meaningless; the assertion ends the whole test here instead of going on to the next
        // file.
        ASSERT_EQ(kLinkTypeEthernet, capture.linkType()) << c.file;
        Rig rig;
        PcapRecord record;
        // Whether a frame is Ethernet II is worked out from its own bytes, as the spanning tree
        // and CDP captures hold 802.3 frames. The wire length goes along so that a capture cut to
        // a snap length is charged in full.
        while (capture.next(record))
            rig.frame(record.bytes, isEthernetIIFrame(record.bytes.data(), record.bytes.size()),
                      record.wireLength);
        // The loop stops on any false from next(), so this check tells the end of the file from a
        // read error that would leave the totals short. It also covers the captures with no
        // expected totals, where frames are dropped by the classifier and not by the reader.
        EXPECT_EQ(PcapError::None, capture.error()) << c.file;
        EXPECT_EQ(c.totals, rig.totals()) << c.file;
    }
}

TEST(PacketClassifier, DirectionFromTheAdaptersOwnMacInARealCapture)
{
    PcapFileReader capture(fixture("http-get.pcap"));
    Rig rig;
    // Replaces the made-up MAC from the Rig constructor with that of one host in the capture, so
    // its frames count as up.
    rig.object->setLocalMac({0xc8, 0xbc, 0xc8, 0x96, 0xd2, 0xa0});
    PcapRecord record;
    while (capture.next(record))
        rig.frame(record.bytes);
    EXPECT_EQ(PcapError::None, capture.error());
    // Down and up add to 5561 + 694 = 6255, the sum the same file gives above when everything
    // counts as received. Setting the MAC moves bytes between directions and changes no amount.
    EXPECT_EQ((TotalsByName{{"HTTP", {5561, 694}}}), rig.totals()); // per source MAC, from tshark
}

} // namespace nivo
