#pragma once
// Live capture through libpcap (Linux): whole Ethernet frames of one interface, or the IPv4 and IPv6
// datagrams of one interface with their link header taken off. Only the first bytes of each packet are
// copied (the headers the classifier reads); its length on the wire comes with them. Frames arrive on the
// capture's own thread, in batches, at most about kDeliveryDelay after they were captured. An interface
// that goes down or away is opened again by its name once it is back.
#include "base/thread.h"
#include "capture/linux_interfaces.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct pcap_pkthdr;

namespace nivo {

struct CaptureStatistics {
    std::uint64_t received = 0;
    std::uint64_t dropped = 0; // by the kernel or the interface
};

class PcapCapture {
public:
    enum class Delivery { EthernetFrames, IpDatagrams };
    // The captured bytes, their count and the length the packet had on the wire.
    using Sink = std::function<void(const std::uint8_t* data, std::size_t captured, std::size_t wireLength)>;
    // Called with true before the first frame of a run that one read of the ring delivers, and with
    // false after its last.
    using BatchEdge = std::function<void(bool starts)>;
    static constexpr int kDeliveryDelay = 50;           // milliseconds
    static constexpr int kBatchFrames = 256;            // at most per run: a run holds the model's lock
    static constexpr int kRingBytes = 32 * 1024 * 1024; // nearly a second of 200,000 small packets/s
    static constexpr int kReopenInterval = 1000;        // milliseconds between tries to reopen
    static constexpr const char* kInterfaceDown = nivo::kInterfaceDown;
    static constexpr const char* kLinkTypeNotSupported = "link type not supported";

    PcapCapture();
    ~PcapCapture();
    PcapCapture(const PcapCapture&) = delete;
    PcapCapture& operator=(const PcapCapture&) = delete;

    // Opens the interface (not promiscuous) and starts the capture thread.
    // 0 when the interface cannot be opened (no such interface, down, no right to capture) or has a
    // link type the delivery cannot serve; `error` then says why, and lackedRight() whether the reason
    // was the right to capture.
    int start(const std::string& interfaceName, Delivery delivery, Sink sink, std::string* error = nullptr,
              BatchEdge batchEdge = {});
    void stop(); // returns within about a second
    // From a successful start until stop, also while waiting for the interface to come back.
    bool running() const { return thread_.running(); }
    bool lackedRight() const { return lackedRight_; }
    // Why the running capture waits for its interface; empty while it captures.
    std::string waitingReason() const;
    // Why the interface's link cannot carry traffic now, from the system's link notices; empty once it
    // can. A capture on an interface set down gets no error, only silence, and takes up again by itself
    // when it comes back up: meanwhile this is its waiting reason.
    void setLinkProblem(std::string reason);
    // The counts of the running capture, or the last ones of a stopped capture.
    CaptureStatistics statistics() const;

private:
    struct Handle;
    struct Failure {
        std::string reason;
        bool lackedRight = false;
    };
    std::unique_ptr<Handle> open(Failure& failure) const;
    int captureLoop(Thread& self);
    bool reopenWhenBack(Thread& self);
    static void deliver(unsigned char* self, const pcap_pkthdr* header, const unsigned char* data);

    std::string interfaceName_;
    mutable std::mutex handleLock_; // the handle is replaced on the capture thread while others read it
    std::unique_ptr<Handle> handle_;
    CaptureStatistics carried_; // counts of handles closed since the start
    std::string waitingReason_; // under handleLock_
    std::string linkProblem_;   // under handleLock_
    bool lackedRight_ = false;
    Delivery delivery_ = Delivery::EthernetFrames;
    Sink sink_;
    BatchEdge batchEdge_;
    bool inBatch_ = false; // capture thread only
    Thread thread_;
};

// Offset of the IPv4 or IPv6 header in an Ethernet frame (after its VLAN tags), or -1 when the frame
// carries neither or is too short for its header.
int ipOffsetInEthernet(const std::uint8_t* frame, std::size_t captured);

// Offset of the IPv4 or IPv6 datagram behind a Linux cooked header (link type 113, 16 bytes, or 276,
// 20 bytes), or -1 when the packet carries neither or is too short.
int ipOffsetInCooked(int linkType, const std::uint8_t* packet, std::size_t captured);

} // namespace nivo
