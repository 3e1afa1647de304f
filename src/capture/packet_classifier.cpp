/*
 * Walks each captured buffer from its outermost header inwards and ends in at most one charge to
 * the model. onFrame settles direction and byte count from the Ethernet header, then
 * ethernetIIStep chooses by type and the IP steps by protocol; onPacket starts at the IP header
 * and joins the same steps. Object, bytes and direction travel unchanged in one Charge down to
 * chargePacket, which takes the shared lock, checks the running flag and picks the name. In this
 * walk only portsStep hands over ports; the other paths pass port 0 and so keep the name they
 * chose. Nothing is remembered between packets.
 */
#include "capture/packet_classifier.h"

#include "base/byte_order.h"
#include "capture/service_namer.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace nivo {

namespace {

constexpr std::size_t kEthernetHeader = 14;
// The shortest IPv4 header, without options; ipv4Step works out the real length from the packet.
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kPortFields = 4;
constexpr std::size_t kVlanTag = 4;
constexpr std::uint32_t kFirstEthernetType = 0x0600;   // 802.3 lengths stop at 1500 (0x05DC)
// A field of 0x2000 (more fragments follow) masks to 0, a first fragment; 0x20B9 masks to 185, a
// fragment starting at byte 185 * 8 = 1480.
constexpr std::uint16_t kFragmentOffsetMask = 0x1FFF;  // IPv4: in 8-byte units, after three flag bits
constexpr std::uint16_t kFragmentOffsetMask6 = 0xFFF8; // IPv6 fragment header: before three flag bits
constexpr std::uint8_t kFragmentHeader = 44;
constexpr std::size_t kExtensionUnit = 8; // IPv6 extension headers are sized in 8-byte units

bool isVlanTag(std::uint16_t type)
{
    return type == 0x8100 || type == 0x88A8 || type == 0x9100; // 802.1Q, 802.1ad, the older QinQ type
}

// Hop-by-hop options, routing, fragment, destination options.
bool isIpv6ExtensionHeader(std::uint8_t next)
{
    return next == 0 || next == 43 || next == kFragmentHeader || next == 60;
}

// The type field read with its first byte as the low one, as the names have always shown it.
unsigned swappedType(const std::uint8_t* type)
{
    // The bytes 88 CC give 0x88 + 256 * 0xCC = 0xCC88, so the name shows 0xCC88 for type 0x88CC.
    return type[0] + 256u * type[1];
}

// The wire length (never less than what was captured) plus what the capture does not show.
std::uint32_t chargedBytes(std::size_t captured, std::size_t wireLength, std::uint32_t overhead)
{
    // With 256 bytes captured of a 1514-byte frame and an overhead of 12, the charge is 1526. The
    // limit is compared before adding, so a huge length stops at 0xFFFFFFFF instead of wrapping to
    // a small count.
    const std::size_t length = wireLength > captured ? wireLength : captured;
    constexpr std::size_t kMost = 0xFFFFFFFFu;
    return length > kMost - overhead ? static_cast<std::uint32_t>(kMost)
                                     : static_cast<std::uint32_t>(length) + overhead;
}

} // namespace

bool isEthernetIIFrame(const std::uint8_t* frame, std::size_t length)
{
    // The length is tested before bytes 12 and 13 are read. A field of 0x0800 makes the frame
    // Ethernet II; 0x0026 is an 802.3 length of 38.
    return frame && length >= kEthernetHeader && bigEndian16(frame + 12) >= kFirstEthernetType;
}

std::size_t ethernetTypeOffset(const std::uint8_t* frame, std::size_t captured)
{
    // VLAN tags sit between the addresses and the type of what they carry.
    std::size_t offset = 12;
    // Each tag moves the type field four bytes on: 12, then 16, then 20. The captured length is
    // tested before each read. A third tag is not followed; its own type is then taken as what the
    // frame carries.
    for (int tags = 0; tags < PacketClassifier::kMaxVlanTags && captured >= offset + 2 &&
                       isVlanTag(bigEndian16(frame + offset));
         ++tags)
        offset += kVlanTag;
    // 0 can stand for failure because a real offset is at least 12.
    return captured >= offset + 2 ? offset : 0;
}

// All three are kept as references and must outlive the classifier; a change of the flag is
// therefore seen without telling the classifier.
PacketClassifier::PacketClassifier(TrafficModel& model, ServiceNamer& namer, const std::atomic<bool>& running)
    : model_(model), namer_(namer), running_(running)
{
}

void PacketClassifier::onFrame(const std::uint8_t* frame, std::size_t captured, std::size_t wireLength,
                               bool isEthernetII, MonitorObject& object)
{
    if (!frame || captured < kEthernetHeader)
        return;
    // Bytes 6 to 11 are the source address: a frame from one of the object's own addresses counts
    // as up, everything else, broadcasts included, as down.
    const bool sent = object.isLocalMac(frame + 6);
    const Charge charge{object, chargedBytes(captured, wireLength, kFrameOverhead), sent ? kUp : kDown};
    std::size_t typeOffset = 12;
    if (isEthernetII) {
        typeOffset = ethernetTypeOffset(frame, captured);
        if (typeOffset == 0)
            return;
        // Behind a tag the field may hold an 802.3 length, which the backend did not look at.
        if (typeOffset != 12)
            isEthernetII = bigEndian16(frame + typeOffset) >= kFirstEthernetType;
    }
    // For an untagged frame the caller's flag decides, without a look at the field itself.
    if (isEthernetII) {
        ethernetIIStep(frame, typeOffset, captured, charge);
        return;
    }
    // Both are compared with the destination address, the first six bytes. The bridge group leaves
    // out the last byte, so the whole range 01:80:C2:00:00:00 to 01:80:C2:00:00:FF is charged as
    // one item.
    static constexpr std::uint8_t kDropped[6] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x02};
    static constexpr std::uint8_t kBridgeGroup[5] = {0x01, 0x80, 0xC2, 0x00, 0x00};
    if (std::memcmp(frame, kDropped, 6) == 0)
        return;
    if (std::memcmp(frame, kBridgeGroup, 5) == 0)
        this->charge(charge, "Router");
    else
        chargeFormatted(charge, "未知协议0x%X", swappedType(frame + typeOffset));
}

void PacketClassifier::ethernetIIStep(const std::uint8_t* frame, std::size_t typeOffset, std::size_t captured,
                                      const Charge& charge)
{
    const std::uint8_t* payload = frame + typeOffset + 2;
    // Cannot wrap below zero: onFrame passes on only offsets whose two type bytes were captured.
    // With 60 bytes captured and one tag, 60 - 16 - 2 leaves 42.
    const std::size_t payloadLength = captured - typeOffset - 2;
    switch (bigEndian16(frame + typeOffset)) {
    case 0x0800:
        ipv4Step(payload, payloadLength, charge);
        break;
    case 0x0806:
        this->charge(charge, "ARP");
        break;
    // This value lies below 0x0600, so it arrives only from an untagged frame that the caller
    // flagged as Ethernet II; behind a tag onFrame has already cleared the flag.
    case 0x0026:
        this->charge(charge, "SAP");
        break;
    // PPPoE discovery and session frames share one item; the packet inside a session is not looked
    // into.
    case 0x8863:
    case 0x8864:
        this->charge(charge, "PPP");
        break;
    case 0x86DD:
        ipv6Step(payload, payloadLength, charge);
        break;
    default:
        chargeFormatted(charge, "未知ETH协议0x%X", swappedType(frame + typeOffset));
        break;
    }
}

void PacketClassifier::onPacket(const std::uint8_t* packet, std::size_t captured, std::size_t wireLength,
                                MonitorObject& object)
{
    if (!packet || captured < 1)
        return;
    const std::uint32_t bytes = chargedBytes(captured, wireLength, kPacketOverhead);
    // The high half of the first byte is the IP version. The fixed header must be captured before
    // the source address is read, at byte 12 for IPv4 and byte 8 for IPv6.
    switch (packet[0] >> 4) {
    case 4: {
        if (captured < kIpv4Header)
            return;
        const bool sent = object.isLocalIpv4(packet + 12);
        ipv4Step(packet, captured, Charge{object, bytes, sent ? kUp : kDown});
        break;
    }
    case 6: {
        if (captured < kIpv6Header)
            return;
        bool sent = false;
        // An interface can have several IPv6 addresses; a match with one of them makes the packet
        // sent. With an empty list it counts as down.
        for (const auto& own : object.localIpv6)
            sent = sent || std::memcmp(packet + 8, own.data(), own.size()) == 0;
        ipv6Step(packet, captured, Charge{object, bytes, sent ? kUp : kDown});
        break;
    }
    default:
        break;
    }
}

// Needs a matching endBatch, or the shared lock stays held.
void PacketClassifier::beginBatch()
{
    model_.objects().lockShared();
}

void PacketClassifier::endBatch()
{
    model_.objects().unlockShared();
}

void PacketClassifier::ipv4Step(const std::uint8_t* p, std::size_t length, const Charge& charge)
{
    // The version is checked again because the Ethernet type does not prove what the payload
    // holds.
    if (length < kIpv4Header || (p[0] >> 4) != 4)
        return;
    // Only the first fragment of a datagram holds the transport header.
    if ((bigEndian16(p + 6) & kFragmentOffsetMask) != 0) {
        fragmentStep(p[9], false, charge);
        return;
    }
    // The low half of the first byte counts 4-byte words: 0x45 gives 20 bytes, 0x4F gives 60. If
    // the options run past the capture, the payload length becomes 0: the steps that read the
    // payload drop the packet, while IGMP and IGP are still charged.
    const std::size_t headerLength = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    const std::uint8_t* payload = p + headerLength;
    const std::size_t payloadLength = length > headerLength ? length - headerLength : 0;
    switch (p[9]) {
    case 1:
        icmpStep(payload, payloadLength, charge, false);
        break;
    case 2:
        this->charge(charge, "IGMP");
        break;
    case 6:
        portsStep(payload, payloadLength, charge, true, IpFamily::V4);
        break;
    case 17:
        portsStep(payload, payloadLength, charge, false, IpFamily::V4);
        break;
    // IPv6 carried in IPv4 is named after the inner packet. The nesting ends there, since ipv6Step
    // does not call back into ipv4Step.
    case 41:
        ipv6Step(payload, payloadLength, charge);
        break;
    case 89:
        this->charge(charge, "IGP");
        break;
    default:
        chargeFormatted(charge, "未知IP协议0x%X", p[9]);
        break;
    }
}

void PacketClassifier::ipv6Step(const std::uint8_t* p, std::size_t length, const Charge& charge)
{
    if (length < kIpv6Header || (p[0] >> 4) != 6)
        return;
    std::uint8_t next = p[6];
    std::size_t offset = kIpv6Header;
    // Each round needs the first 8 bytes of a header: byte 0 names the next header, byte 1 gives
    // the length.
    for (int followed = 0; isIpv6ExtensionHeader(next); ++followed) {
        if (followed == kMaxIpv6ExtensionHeaders)
            break; // named after the header it stopped at
        if (length < offset + kExtensionUnit)
            return;
        const std::uint8_t* header = p + offset;
        if (next == kFragmentHeader) {
            if ((bigEndian16(header + 2) & kFragmentOffsetMask6) != 0) {
                fragmentStep(header[0], true, charge);
                return;
            }
            // The fragment header has a fixed size and its second byte is no length, so it must
            // not go through the formula below.
            offset += kExtensionUnit;
        } else {
            // The length byte leaves out the first unit: 0 means 8 bytes, 2 means 24.
            offset += (header[1] + std::size_t{1}) * kExtensionUnit;
        }
        next = header[0];
    }
    if (offset > length)
        return; // the last extension header runs past the captured bytes
    const std::uint8_t* payload = p + offset;
    const std::size_t payloadLength = length - offset;
    switch (next) {
    case 6:
        portsStep(payload, payloadLength, charge, true, IpFamily::V6);
        break;
    case 17:
        portsStep(payload, payloadLength, charge, false, IpFamily::V6);
        break;
    case 58:
        icmpStep(payload, payloadLength, charge, true);
        break;
    default:
        chargeFormatted(charge, "未知IP6协议0x%X", next);
        break;
    }
}

void PacketClassifier::portsStep(const std::uint8_t* t, std::size_t length, const Charge& charge, bool isTcp,
                                 IpFamily family)
{
    // TCP and UDP both begin with source and destination port, so these four bytes are enough.
    if (length < kPortFields)
        return;
    chargePacket(charge.object, charge.bytes, charge.direction, isTcp ? "TCP" : "UDP", bigEndian16(t),
                 bigEndian16(t + 2), isTcp, family);
}

void PacketClassifier::fragmentStep(std::uint8_t protocol, bool version6, const Charge& charge)
{
    // A later fragment carries payload only: named after its protocol, without ports.
    switch (protocol) {
    case 6:
        this->charge(charge, "TCP");
        return;
    case 17:
        this->charge(charge, "UDP");
        return;
    default:
        break;
    }
    if (version6) {
        // The type byte is in the first fragment, so later fragments of a ping count as ICMP, not
        // Ping.
        if (protocol == 58)
            this->charge(charge, "ICMP");
        else
            chargeFormatted(charge, "未知IP6协议0x%X", protocol);
        return;
    }
    switch (protocol) {
    case 1:
        this->charge(charge, "ICMP");
        break;
    case 2:
        this->charge(charge, "IGMP");
        break;
    case 41:
        this->charge(charge, "IPv6");
        break;
    case 89:
        this->charge(charge, "IGP");
        break;
    default:
        chargeFormatted(charge, "未知IP协议0x%X", protocol);
        break;
    }
}

void PacketClassifier::icmpStep(const std::uint8_t* t, std::size_t length, const Charge& charge,
                                bool version6)
{
    if (length < 1)
        return;
    // Echo request and reply are 8 and 0 in ICMP, 128 and 129 in ICMPv6.
    const bool echo = version6 ? (t[0] == 128 || t[0] == 129) : (t[0] == 0 || t[0] == 8);
    this->charge(charge, echo ? "Ping" : "ICMP");
}

void PacketClassifier::chargeFormatted(const Charge& charge, const char* format, unsigned value)
{
    char name[64];
    // snprintf cuts a name that is too long and still ends it with a null. The buffer lives until
    // the charge has returned.
    std::snprintf(name, sizeof name, format, value);
    this->charge(charge, name);
}

void PacketClassifier::chargePacket(MonitorObject& object, std::uint32_t bytes, std::uint32_t direction,
                                    const char* protocolName, std::uint32_t sourcePort,
                                    std::uint32_t destinationPort, bool isTcp, IpFamily family)
{
    // Taken here as well as in beginBatch, so that a charge outside a batch is covered too.
    SharedLock lock(model_.objects());
    if (!running_.load(std::memory_order_relaxed))
        return;
    // The namer copies its answer out of the cache: other capture threads may change the cache meanwhile.
    FoundName found;
    std::string_view name;
    // Port 0 marks a charge without ports: no lookup is made and the protocol name stands.
    if (sourcePort != 0) {
        // Local means this machine's side: a packet sent from 50000 to 443 and its answer from 443
        // to 50000 both give local 50000 and remote 443, so both directions look up the same
        // ports.
        const std::uint32_t localPort = direction == kUp ? sourcePort : destinationPort;
        const std::uint32_t remotePort = direction == kUp ? destinationPort : sourcePort;
        const bool processNames = (model_.flags() & option_flag::kNoProcessNames) == 0;
        if (processNames)
            name = namer_.lookup(localPort, isTcp, kOwnerProcess, found, family);
        // The order decides the name: first the process owning the local port, then a known
        // service on the remote port, last the local port with the extra ports added. A later
        // lookup runs only while the name is empty.
        if (name.empty())
            name = namer_.lookup(remotePort, isTcp, kBuiltinPorts | kPortFiles, found);
        if (name.empty()) {
            const std::uint32_t sources =
                kBuiltinPorts | kPortFiles | kExtraPorts | (processNames ? kOwnerProcess : 0);
            name = namer_.lookup(localPort, isTcp, sources, found, family);
        }
    }
    if (name.empty())
        name = protocolName;
    model_.addItemBytes(object, name, direction, bytes);
}

} // namespace nivo
