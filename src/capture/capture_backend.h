#pragma once
// The capture backends as the engine sees them. A frame backend delivers whole Ethernet frames of one
// adapter (Network Monitor on Windows, a libpcap live capture on Linux); a packet backend delivers the
// IPv4 datagrams of one local address without link header (a raw socket in receive-all mode on
// Windows, a cooked capture on Linux). The capture manager owns the backends and starts one only while
// its adapter is expanded.
#include "base/object_list.h"
#include "base/string.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace nivo {

class MonitorObject;

// Where a running backend delivers, on its own thread (the packet classifier).
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // isEthernetII: the frame has an Ethernet II type field (Network Monitor: the SAP byte is 0).
    virtual void onFrame(const std::uint8_t* frame, std::size_t length, bool isEthernetII,
                         MonitorObject& object) = 0;
    virtual void onPacket(const std::uint8_t* packet, std::size_t length, MonitorObject& object) = 0;
    // Around a run of frames that a backend delivers at once (Linux: one read of the capture ring), so
    // that the sink takes what every frame needs once per run. Backends that deliver one frame at a
    // time do not call them.
    virtual void beginBatch() {}
    virtual void endBatch() {}
};

class FrameCapture : public ListNode {
public:
    // 1 when frames flow to sink.onFrame(…, context) from now on; 0 leaves nothing started.
    virtual int start(CaptureSink& sink, MonitorObject& context) = 0;
    virtual void stop() = 0;
    virtual std::array<std::uint8_t, 6> macAddress() const = 0; // the adapter's current address
};

class PacketCapture : public ListNode {
public:
    virtual int start(CaptureSink& sink, MonitorObject& context) = 0;
    virtual int stop() = 0; // 1 when it was running
    // The bound local address as text (dotted for IPv4; other families never match an adapter).
    virtual String addressText() const = 0;
    // The bound IPv4 address in network byte order; false for other families.
    virtual bool ipv4Address(std::array<std::uint8_t, 4>& address) const = 0;
};

// The network platform binding and the backends' enumerations.
class CapturePlatform {
public:
    virtual ~CapturePlatform() = default;
    virtual int startBinding() { return 1; } // libraries and name resolution
    virtual void stopBinding() {}
    // Frame path: makes sure the capture component is present (1 when it is afterwards); sets
    // installedNow when this call installed it, so that it is removed again at exit.
    virtual int ensureFrameComponent(bool& installedNow)
    {
        installedNow = false;
        return 1;
    }
    virtual void removeFrameComponent() {}
    // Fill the (empty) list, inserting at the front; true when at least one was created.
    virtual bool enumerateFrameCaptures(ObjectList<FrameCapture>& captures) = 0;
    virtual bool enumeratePacketCaptures(ObjectList<PacketCapture>& captures) = 0;
};

} // namespace nivo
