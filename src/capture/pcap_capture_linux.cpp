#include "capture/pcap_capture.h"

#include "capture/packet_classifier.h"

#include <pcap/pcap.h>

#include <chrono>
#include <thread>
#include <utility>

namespace nivo {

struct PcapCapture::Handle {
    pcap_t* pcap = nullptr;
    int linkType = 0;
    ~Handle()
    {
        if (pcap)
            pcap_close(pcap);
    }
};

namespace {

bool servesDelivery(int linkType, PcapCapture::Delivery delivery)
{
    if (linkType == DLT_EN10MB)
        return true;
    if (delivery == PcapCapture::Delivery::EthernetFrames)
        return false;
    // Interfaces without an Ethernet header: tun and WireGuard give raw IP, PPP a cooked header.
    return linkType == DLT_RAW || linkType == DLT_IPV4 || linkType == DLT_IPV6 || linkType == DLT_LINUX_SLL ||
           linkType == DLT_LINUX_SLL2;
}

void add(CaptureStatistics& total, const CaptureStatistics& more)
{
    total.received += more.received;
    total.dropped += more.dropped;
}

CaptureStatistics countsOf(pcap_t* pcap)
{
    pcap_stat stats{};
    if (pcap_stats(pcap, &stats) != 0)
        return {};
    return {stats.ps_recv, static_cast<std::uint64_t>(stats.ps_drop) + stats.ps_ifdrop};
}

} // namespace

PcapCapture::PcapCapture() = default;

PcapCapture::~PcapCapture()
{
    stop();
}

std::unique_ptr<PcapCapture::Handle> PcapCapture::open(Failure& failure) const
{
    char message[PCAP_ERRBUF_SIZE] = "";
    auto handle = std::make_unique<Handle>();
    handle->pcap = pcap_create(interfaceName_.c_str(), message);
    if (!handle->pcap) {
        failure.reason = message;
        return nullptr;
    }
    // Headers only: the classifier charges the wire length, and copying whole frames (merged segments of
    // up to 64 KiB) into the ring costs memory bandwidth for bytes nobody reads.
    pcap_set_snaplen(handle->pcap, static_cast<int>(PacketClassifier::kHeaderBytes));
    pcap_set_promisc(handle->pcap, 0);
    // Not immediate: the kernel fills blocks of the shared ring and wakes the thread once per block,
    // or when a block has waited kDeliveryDelay. A wake-up per packet costs far more than classifying
    // it and loses packets under a flood; the panel shows whole seconds, so the delay is not seen.
    pcap_set_immediate_mode(handle->pcap, 0);
    pcap_set_timeout(handle->pcap, kDeliveryDelay);
    pcap_set_buffer_size(handle->pcap, kRingBytes);
    const int status = pcap_activate(handle->pcap);
    if (status < 0) {
        failure.lackedRight = status == PCAP_ERROR_PERM_DENIED;
        failure.reason = status == PCAP_ERROR_IFACE_NOT_UP ? kInterfaceDown : pcap_geterr(handle->pcap);
        return nullptr;
    }
    handle->linkType = pcap_datalink(handle->pcap);
    if (!servesDelivery(handle->linkType, delivery_)) {
        failure.reason = kLinkTypeNotSupported;
        return nullptr;
    }
    // A read blocks until a block is ready or pcap_breakloop wakes it (stop).
    if (pcap_setnonblock(handle->pcap, 0, message) < 0) {
        failure.reason = message;
        return nullptr;
    }
    return handle;
}

int PcapCapture::start(const std::string& interfaceName, Delivery delivery, Sink sink, std::string* error,
                       BatchEdge batchEdge)
{
    stop();
    carried_ = {};
    interfaceName_ = interfaceName;
    delivery_ = delivery;
    Failure failure;
    auto handle = open(failure);
    lackedRight_ = failure.lackedRight;
    if (!handle) {
        if (error)
            *error = failure.reason;
        return 0;
    }
    {
        const std::lock_guard<std::mutex> guard(handleLock_);
        handle_ = std::move(handle);
    }
    sink_ = std::move(sink);
    batchEdge_ = std::move(batchEdge);
    if (!thread_.start([this](Thread& self) { return captureLoop(self); })) {
        const std::lock_guard<std::mutex> guard(handleLock_);
        handle_.reset();
        if (error)
            *error = "cannot start the capture thread";
        return 0;
    }
    return 1;
}

int PcapCapture::captureLoop(Thread& self)
{
    while (!self.stopRequested()) {
        // The packets that are ready, up to a batch, in one call. The batch opens at its first packet,
        // after the read has stopped waiting: nothing is held while the thread waits for packets.
        const int got = pcap_dispatch(handle_->pcap, kBatchFrames, &PcapCapture::deliver,
                                      reinterpret_cast<u_char*>(this));
        if (inBatch_) {
            inBatch_ = false;
            batchEdge_(false);
        }
        if (got == PCAP_ERROR_BREAK)
            continue; // woken by stop()
        if (got < 0 && !reopenWhenBack(self))
            return 1; // stopped while the interface was away
    }
    return 0;
}

// The interface went down or away (an unplugged cable, a VPN reconnecting, a Wi-Fi MAC change): wait
// until it can be opened again under its name. False when a stop was requested meanwhile.
bool PcapCapture::reopenWhenBack(Thread& self)
{
    {
        const std::lock_guard<std::mutex> guard(handleLock_);
        add(carried_, countsOf(handle_->pcap));
        handle_.reset();
        waitingReason_ = kInterfaceDown; // until an open attempt tells more
    }
    constexpr int kSlice = 100; // milliseconds: a stop is seen within one slice
    for (;;) {
        for (int waited = 0; waited < kReopenInterval; waited += kSlice) {
            if (self.stopRequested())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSlice));
        }
        Failure failure; // down or absent, most likely: try again
        auto handle = open(failure);
        const std::lock_guard<std::mutex> guard(handleLock_);
        if (handle) {
            handle_ = std::move(handle);
            waitingReason_.clear();
            return true;
        }
        waitingReason_ = failure.reason;
    }
}

// libpcap's handler type fixes the user argument as a pointer to non-const.
// NOLINTNEXTLINE(readability-non-const-parameter)
void PcapCapture::deliver(u_char* self, const pcap_pkthdr* header, const u_char* data)
{
    auto& capture = *reinterpret_cast<PcapCapture*>(self);
    if (!capture.inBatch_ && capture.batchEdge_) {
        capture.inBatch_ = true;
        capture.batchEdge_(true);
    }
    const int linkType = capture.handle_->linkType;
    int offset = 0; // whole frames, and the datagrams of raw IP interfaces
    if (capture.delivery_ == Delivery::IpDatagrams) {
        if (linkType == DLT_EN10MB)
            offset = ipOffsetInEthernet(data, header->caplen);
        else if (linkType == DLT_LINUX_SLL || linkType == DLT_LINUX_SLL2)
            offset = ipOffsetInCooked(linkType, data, header->caplen);
    }
    if (offset < 0)
        return;
    const auto skipped = static_cast<std::size_t>(offset);
    capture.sink_(data + skipped, header->caplen - skipped, header->len - skipped);
}

void PcapCapture::stop()
{
    if (thread_.running()) {
        thread_.requestStop();
        {
            const std::lock_guard<std::mutex> guard(handleLock_);
            if (handle_)
                pcap_breakloop(handle_->pcap);
        }
        thread_.waitForEnd(0);
    }
    const std::lock_guard<std::mutex> guard(handleLock_);
    if (handle_)
        add(carried_, countsOf(handle_->pcap));
    handle_.reset();
    waitingReason_.clear();
}

std::string PcapCapture::waitingReason() const
{
    const std::lock_guard<std::mutex> guard(handleLock_);
    if (!waitingReason_.empty() || !thread_.running())
        return waitingReason_;
    return linkProblem_;
}

void PcapCapture::setLinkProblem(std::string reason)
{
    const std::lock_guard<std::mutex> guard(handleLock_);
    linkProblem_ = std::move(reason);
}

CaptureStatistics PcapCapture::statistics() const
{
    const std::lock_guard<std::mutex> guard(handleLock_);
    CaptureStatistics result = carried_;
    if (handle_)
        add(result, countsOf(handle_->pcap));
    return result;
}

} // namespace nivo
