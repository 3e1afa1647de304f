#pragma once
// PacketClassifier: turns each captured frame or IP packet into a charge — a direction, a byte count
// and an item name from the protocol, the ports and the owning process — on the capture thread that
// delivered it. The count is the length on the wire, so a capture may keep only the headers. Every step
// checks the captured length first: a buffer too short for the header a step reads is dropped without
// a charge.
#include "capture/capture_backend.h"
#include "capture/service_namer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nivo {

class MonitorObject;
class TrafficModel;

// Whether a whole Ethernet frame is Ethernet II: its type/length field holds a type (0x0600 and up),
// not an 802.3 length. For backends that see the frame but no descriptor saying which it is.
[[nodiscard]] bool isEthernetIIFrame(const std::uint8_t* frame, std::size_t length);

// The offset of the type field that tells what an Ethernet II frame carries: 12, or further behind up
// to PacketClassifier::kMaxVlanTags VLAN tags; 0 when the frame ends before that field.
[[nodiscard]] std::size_t ethernetTypeOffset(const std::uint8_t* frame, std::size_t captured);

class PacketClassifier : public CaptureSink {
public:
    // Bytes added to every charge for what the capture does not show (link framing and preamble).
    static constexpr std::uint32_t kFrameOverhead = 12;
    static constexpr std::uint32_t kPacketOverhead = 26;
    // Bounds of the header chains followed, so that a crafted packet cannot keep a thread walking.
    static constexpr int kMaxVlanTags = 2; // a service tag and a customer tag (QinQ)
    static constexpr int kMaxIpv6ExtensionHeaders = 8;
    // What a capture must keep of each frame for every name: Ethernet, two tags, IPv4 with options
    // carrying IPv6 with a chain of extension headers, and the ports.
    static constexpr std::size_t kHeaderBytes = 256;

    // `running` belongs to the capture manager: nothing is charged while it is clear.
    PacketClassifier(TrafficModel& model, ServiceNamer& namer, const std::atomic<bool>& running);

    using CaptureSink::onFrame;
    using CaptureSink::onPacket;
    void onFrame(const std::uint8_t* frame, std::size_t captured, std::size_t wireLength, bool isEthernetII,
                 MonitorObject& object) override;
    void onPacket(const std::uint8_t* packet, std::size_t captured, std::size_t wireLength,
                  MonitorObject& object) override;
    // A batch holds the shared lock of the objects from its first frame to its end, so that each
    // charge inside only re-enters it.
    void beginBatch() override;
    void endBatch() override;

    // family: of the IP header that carries the ports, for the owner lookup.
    void chargePacket(MonitorObject& object, std::uint32_t bytes, std::uint32_t direction,
                      const char* protocolName, std::uint32_t sourcePort, std::uint32_t destinationPort,
                      bool isTcp, IpFamily family = IpFamily::V4);

private:
    struct Charge {
        MonitorObject& object;
        std::uint32_t bytes;
        std::uint32_t direction;
    };
    void ethernetIIStep(const std::uint8_t* frame, std::size_t typeOffset, std::size_t captured,
                        const Charge& charge);
    void ipv4Step(const std::uint8_t* p, std::size_t length, const Charge& charge);
    void ipv6Step(const std::uint8_t* p, std::size_t length, const Charge& charge);
    void fragmentStep(std::uint8_t protocol, bool version6, const Charge& charge);
    void portsStep(const std::uint8_t* t, std::size_t length, const Charge& charge, bool isTcp,
                   IpFamily family);
    void icmpStep(const std::uint8_t* t, std::size_t length, const Charge& charge, bool version6);
    void chargeFormatted(const Charge& charge, const char* format, unsigned value);
    void charge(const Charge& charge, const char* name)
    {
        chargePacket(charge.object, charge.bytes, charge.direction, name, 0, 0, false);
    }

    TrafficModel& model_;
    ServiceNamer& namer_;
    const std::atomic<bool>& running_;
};

} // namespace nivo
