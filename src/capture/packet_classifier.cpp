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
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kPortFields = 4;

} // namespace

bool isEthernetIIFrame(const std::uint8_t* frame, std::size_t length)
{
    constexpr std::uint32_t kFirstType = 0x0600; // 802.3 lengths stop at 1500 (0x05DC)
    return frame && length >= kEthernetHeader && bigEndian16(frame + 12) >= kFirstType;
}

PacketClassifier::PacketClassifier(TrafficModel& model, ServiceNamer& namer, CriticalSection& namerLock,
                                   const std::atomic<bool>& running)
    : model_(model), namer_(namer), namerLock_(namerLock), running_(running)
{
}

void PacketClassifier::onFrame(const std::uint8_t* frame, std::size_t length, bool isEthernetII,
                               MonitorObject& object)
{
    if (!frame || length < kEthernetHeader)
        return;
    const bool sent = object.hasLocalMac && std::memcmp(frame + 6, object.localMac.data(), 6) == 0;
    const Charge charge{object, static_cast<std::uint32_t>(length) + kFrameOverhead, sent ? kUp : kDown};
    // The type field read with its first byte as the low one, as the names have always shown it.
    const unsigned swappedType = frame[12] + 256u * frame[13];

    if (!isEthernetII) {
        static constexpr std::uint8_t kDropped[6] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x02};
        static constexpr std::uint8_t kBridgeGroup[5] = {0x01, 0x80, 0xC2, 0x00, 0x00};
        if (std::memcmp(frame, kDropped, 6) == 0)
            return;
        if (std::memcmp(frame, kBridgeGroup, 5) == 0)
            this->charge(charge, "Router");
        else
            chargeFormatted(charge, "未知协议0x%X", swappedType);
        return;
    }
    switch ((frame[12] << 8) | frame[13]) {
    case 0x0800:
        ipv4Step(frame + kEthernetHeader, length - kEthernetHeader, charge);
        break;
    case 0x0806:
        this->charge(charge, "ARP");
        break;
    case 0x0026:
        this->charge(charge, "SAP");
        break;
    case 0x8863:
    case 0x8864:
        this->charge(charge, "PPP");
        break;
    case 0x86DD:
        ipv6Step(frame + kEthernetHeader, length - kEthernetHeader, charge);
        break;
    default:
        chargeFormatted(charge, "未知ETH协议0x%X", swappedType);
        break;
    }
}

void PacketClassifier::onPacket(const std::uint8_t* packet, std::size_t length, MonitorObject& object)
{
    if (!packet || length < kIpv4Header || (packet[0] >> 4) != 4)
        return;
    const bool sent = object.hasLocalIpv4 && std::memcmp(packet + 12, object.localIpv4.data(), 4) == 0;
    ipv4Step(packet, length,
             Charge{object, static_cast<std::uint32_t>(length) + kPacketOverhead, sent ? kUp : kDown});
}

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
    if (length < kIpv4Header || (p[0] >> 4) != 4)
        return;
    // Fragments are not recognised: every payload is read as a transport header.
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
        portsStep(payload, payloadLength, charge, true);
        break;
    case 17:
        portsStep(payload, payloadLength, charge, false);
        break;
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
    // Extension headers are not followed.
    const std::uint8_t* payload = p + kIpv6Header;
    const std::size_t payloadLength = length - kIpv6Header;
    switch (p[6]) {
    case 6:
        portsStep(payload, payloadLength, charge, true);
        break;
    case 17:
        portsStep(payload, payloadLength, charge, false);
        break;
    case 58:
        icmpStep(payload, payloadLength, charge, true);
        break;
    default:
        chargeFormatted(charge, "未知IP6协议0x%X", p[6]);
        break;
    }
}

void PacketClassifier::portsStep(const std::uint8_t* t, std::size_t length, const Charge& charge, bool isTcp)
{
    if (length < kPortFields)
        return;
    chargePacket(charge.object, charge.bytes, charge.direction, isTcp ? "TCP" : "UDP", bigEndian16(t),
                 bigEndian16(t + 2), isTcp);
}

void PacketClassifier::icmpStep(const std::uint8_t* t, std::size_t length, const Charge& charge,
                                bool version6)
{
    if (length < 1)
        return;
    const bool echo = version6 ? (t[0] == 128 || t[0] == 129) : (t[0] == 0 || t[0] == 8);
    this->charge(charge, echo ? "Ping" : "ICMP");
}

void PacketClassifier::chargeFormatted(const Charge& charge, const char* format, unsigned value)
{
    char name[64];
    std::snprintf(name, sizeof name, format, value);
    this->charge(charge, name);
}

void PacketClassifier::chargePacket(MonitorObject& object, std::uint32_t bytes, std::uint32_t direction,
                                    const char* protocolName, std::uint32_t sourcePort,
                                    std::uint32_t destinationPort, bool isTcp)
{
    SharedLock lock(model_.objects());
    if (!running_.load(std::memory_order_relaxed))
        return;
    // The namer's answer lives in its cache, which the next lookup may purge: copy it before the
    // naming lock is released. Names are short; a long one goes to the heap.
    char buffer[256];
    std::string overflow;
    std::string_view name;
    if (sourcePort != 0) {
        CriticalSectionLock naming(namerLock_);
        const std::uint32_t localPort = direction == kUp ? sourcePort : destinationPort;
        const std::uint32_t remotePort = direction == kUp ? destinationPort : sourcePort;
        const bool processNames = (model_.flags() & option_flag::kNoProcessNames) == 0;
        if (processNames)
            name = namer_.lookup(localPort, isTcp, kOwnerProcess);
        if (name.empty())
            name = namer_.lookup(remotePort, isTcp, kBuiltinPorts | kPortFiles);
        if (name.empty()) {
            const std::uint32_t sources =
                kBuiltinPorts | kPortFiles | kExtraPorts | (processNames ? kOwnerProcess : 0);
            name = namer_.lookup(localPort, isTcp, sources);
        }
        if (name.empty()) {
            // nothing to keep
        } else if (name.size() < sizeof buffer) {
            std::memcpy(buffer, name.data(), name.size());
            name = std::string_view(buffer, name.size());
        } else {
            overflow.assign(name);
            name = overflow;
        }
    }
    if (name.empty())
        name = protocolName;
    model_.addItemBytes(object, name, direction, bytes);
}

} // namespace nivo
