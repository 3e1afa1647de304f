#pragma once
// The capture backends as the engine sees them. A frame backend delivers whole Ethernet frames of one
// adapter (Network Monitor on Windows, a libpcap live capture on Linux); a packet backend delivers the
// IP datagrams without link header (a raw socket in receive-all mode on one local address on Windows,
// IPv4 only; on Linux a capture of an interface that has no Ethernet header, or of any interface when
// whole frames cannot be had, IPv4 and IPv6). The capture manager owns the backends and starts one only
// while its adapter is expanded.
#include "base/object_list.h"
#include "base/string.h"
#include "model/monitor_object.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nivo {

class MonitorObject;

// Where a running backend delivers, on its own thread (the packet classifier). `captured` bytes are
// readable; `wireLength` is what the frame or datagram had on the wire, which is more when the capture
// keeps only the headers or the system hands over merged segments longer than its capture length.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // isEthernetII: the frame has an Ethernet II type field (Network Monitor: the SAP byte is 0).
    virtual void onFrame(const std::uint8_t* frame, std::size_t captured, std::size_t wireLength,
                         bool isEthernetII, MonitorObject& object) = 0;
    // An IPv4 or IPv6 datagram starting with its header.
    virtual void onPacket(const std::uint8_t* packet, std::size_t captured, std::size_t wireLength,
                          MonitorObject& object) = 0;

    // For backends that always hand over the whole frame or datagram.
    void onFrame(const std::uint8_t* frame, std::size_t length, bool isEthernetII, MonitorObject& object)
    {
        onFrame(frame, length, length, isEthernetII, object);
    }
    void onPacket(const std::uint8_t* packet, std::size_t length, MonitorObject& object)
    {
        onPacket(packet, length, length, object);
    }
    // Around a run of frames that a backend delivers at once (Linux: one read of the capture ring), so
    // that the sink takes what every frame needs once per run. Backends that deliver one frame at a
    // time do not call them.
    virtual void beginBatch() {}
    virtual void endBatch() {}
};

// What both kinds of backend tell the capture manager about themselves.
class CaptureBackend : public ListNode, public CaptureCondition {
public:
    // The system's name of the interface the capture belongs to, where the backend knows it (Linux):
    // the capture manager matches such a capture to the inventory entry of that name, since MACs are
    // neither unique (bridges and their ports, VLANs, bonds) nor present (loopback, tun, PPP). Empty
    // for the Windows backends, which are matched by MAC or local address.
    virtual String interfaceName() const { return {}; }
    // Why the last start failed, in the system's words ("interface is down"); empty when the reason is
    // the right to capture, the only reason the Windows backends can tell.
    virtual String startFailure() const { return {}; }
    // Why the adapter's link cannot carry traffic now, as the capture manager read it from the system
    // ("interface is down"); empty once it can. For backends whose capture falls silent on such a link
    // without an error, so that they can tell why they wait.
    virtual void setLinkProblem(const String& /*reason*/) {}
};

class FrameCapture : public CaptureBackend {
public:
    // 1 when frames flow to sink.onFrame(…, context) from now on; 0 leaves nothing started.
    virtual int start(CaptureSink& sink, MonitorObject& context) = 0;
    virtual void stop() = 0;
    virtual std::array<std::uint8_t, 6> macAddress() const = 0; // the adapter's current address
};

class PacketCapture : public CaptureBackend {
public:
    virtual int start(CaptureSink& sink, MonitorObject& context) = 0;
    virtual int stop() = 0; // 1 when it was running
    // The bound local address as text (dotted for IPv4; other families never match an adapter).
    virtual String addressText() const = 0;
    // The bound IPv4 address in network byte order; false for other families.
    virtual bool ipv4Address(std::array<std::uint8_t, 4>& address) const = 0;
    // The IPv6 addresses of the same interface, when the backend also delivers IPv6 datagrams.
    virtual std::vector<std::array<std::uint8_t, 16>> ipv6Addresses() const { return {}; }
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
    // Whether the captures name their interfaces (Linux). Frame captures then cover the interfaces with
    // an Ethernet header and packet captures the others, so both kinds are attached; otherwise the
    // packet captures are only the fallback when no frame capture found its adapter.
    virtual bool namesInterfaces() const { return false; }
};

} // namespace nivo
