#pragma once
// Live capture through libpcap (Linux): whole Ethernet frames of one interface, or the IPv4 datagrams
// of one interface with their link header taken off. Frames arrive on the capture's own thread, in
// batches, at most about kDeliveryDelay after they were captured.
#include "base/thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pcap_pkthdr;

namespace nivo {

struct CaptureStatistics {
    std::uint64_t received = 0;
    std::uint64_t dropped = 0; // by the kernel or the interface
};

class PcapCapture {
public:
    enum class Delivery { EthernetFrames, Ipv4Datagrams };
    // The captured bytes, their count and the length the packet had on the wire.
    using Sink = std::function<void(const std::uint8_t* data, std::size_t captured, std::size_t wireLength)>;
    // Called with true before the first frame of a run that one read of the ring delivers, and with
    // false after its last.
    using BatchEdge = std::function<void(bool starts)>;
    static constexpr int kDeliveryDelay = 50;           // milliseconds
    static constexpr int kBatchFrames = 256;            // at most per run: a run holds the model's lock
    static constexpr int kRingBytes = 32 * 1024 * 1024; // nearly a second of 200,000 small packets/s

    PcapCapture();
    ~PcapCapture();
    PcapCapture(const PcapCapture&) = delete;
    PcapCapture& operator=(const PcapCapture&) = delete;

    // Opens the interface (not promiscuous) and starts the capture thread.
    // 0 when the interface cannot be opened (no such interface, no right to capture) or has a link
    // type the delivery cannot serve; `error` then says why.
    int start(const std::string& interfaceName, Delivery delivery, Sink sink, std::string* error = nullptr,
              BatchEdge batchEdge = {});
    void stop(); // returns within about a second
    bool running() const { return thread_.running(); }
    // The counts of the running capture, or the last ones of a stopped capture.
    CaptureStatistics statistics() const;

private:
    struct Handle;
    int captureLoop(Thread& self);
    static void deliver(unsigned char* self, const pcap_pkthdr* header, const unsigned char* data);

    std::unique_ptr<Handle> handle_;
    CaptureStatistics final_;
    Delivery delivery_ = Delivery::EthernetFrames;
    Sink sink_;
    BatchEdge batchEdge_;
    bool inBatch_ = false; // capture thread only
    Thread thread_;
};

// Offset of the IPv4 header in an Ethernet frame (after any VLAN tags), or -1 when the frame does not
// carry IPv4 or is too short.
int ipv4OffsetInEthernet(const std::uint8_t* frame, std::size_t captured);

} // namespace nivo
