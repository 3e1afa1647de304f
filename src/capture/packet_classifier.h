#pragma once
// PacketClassifier: turns each captured frame or IPv4 packet into a charge — a direction, a byte count
// and an item name from the protocol, the ports and the owning process — on the capture thread that
// delivered it. Every step checks the captured length first: a buffer too short for the header a step
// reads is dropped without a charge.
#include "base/sync.h"
#include "capture/capture_backend.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nivo {

class MonitorObject;
class ServiceNamer;
class TrafficModel;

// Whether a whole Ethernet frame is Ethernet II: its type/length field holds a type (0x0600 and up),
// not an 802.3 length. For backends that see the frame but no descriptor saying which it is.
[[nodiscard]] bool isEthernetIIFrame(const std::uint8_t* frame, std::size_t length);

class PacketClassifier : public CaptureSink {
public:
    // Bytes added to every charge for what the capture does not show (link framing and preamble).
    static constexpr std::uint32_t kFrameOverhead = 12;
    static constexpr std::uint32_t kPacketOverhead = 26;

    // `running` and `namerLock` belong to the capture manager: nothing is charged while running is
    // clear, and every namer lookup happens under namerLock.
    PacketClassifier(TrafficModel& model, ServiceNamer& namer, CriticalSection& namerLock,
                     const std::atomic<bool>& running);

    void onFrame(const std::uint8_t* frame, std::size_t length, bool isEthernetII,
                 MonitorObject& object) override;
    void onPacket(const std::uint8_t* packet, std::size_t length, MonitorObject& object) override;
    // A batch holds the shared lock of the objects from its first frame to its end, so that each
    // charge inside only re-enters it.
    void beginBatch() override;
    void endBatch() override;

    void chargePacket(MonitorObject& object, std::uint32_t bytes, std::uint32_t direction,
                      const char* protocolName, std::uint32_t sourcePort, std::uint32_t destinationPort,
                      bool isTcp);

private:
    struct Charge {
        MonitorObject& object;
        std::uint32_t bytes;
        std::uint32_t direction;
    };
    void ipv4Step(const std::uint8_t* p, std::size_t length, const Charge& charge);
    void ipv6Step(const std::uint8_t* p, std::size_t length, const Charge& charge);
    void portsStep(const std::uint8_t* t, std::size_t length, const Charge& charge, bool isTcp);
    void icmpStep(const std::uint8_t* t, std::size_t length, const Charge& charge, bool version6);
    void chargeFormatted(const Charge& charge, const char* format, unsigned value);
    void charge(const Charge& charge, const char* name)
    {
        chargePacket(charge.object, charge.bytes, charge.direction, name, 0, 0, false);
    }

    TrafficModel& model_;
    ServiceNamer& namer_;
    CriticalSection& namerLock_;
    const std::atomic<bool>& running_;
};

} // namespace nivo
