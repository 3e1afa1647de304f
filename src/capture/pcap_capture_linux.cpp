#include "capture/pcap_capture.h"

#include <pcap/pcap.h>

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

PcapCapture::PcapCapture() = default;

PcapCapture::~PcapCapture()
{
    stop();
}

int PcapCapture::start(const std::string& interfaceName, Delivery delivery, Sink sink, std::string* error,
                       BatchEdge batchEdge)
{
    stop();
    final_ = {};
    char message[PCAP_ERRBUF_SIZE] = "";
    auto handle = std::make_unique<Handle>();
    handle->pcap = pcap_create(interfaceName.c_str(), message);
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return 0;
    };
    if (!handle->pcap)
        return fail(message);
    pcap_set_snaplen(handle->pcap, 65535);
    pcap_set_promisc(handle->pcap, 0);
    // Not immediate: the kernel fills blocks of the shared ring and wakes the thread once per block,
    // or when a block has waited kDeliveryDelay. A wake-up per packet costs far more than classifying
    // it and loses packets under a flood; the panel shows whole seconds, so the delay is not seen.
    pcap_set_immediate_mode(handle->pcap, 0);
    pcap_set_timeout(handle->pcap, kDeliveryDelay);
    pcap_set_buffer_size(handle->pcap, kRingBytes);
    if (pcap_activate(handle->pcap) < 0)
        return fail(pcap_geterr(handle->pcap));
    handle->linkType = pcap_datalink(handle->pcap);
    const bool rawIp = handle->linkType == DLT_RAW || handle->linkType == DLT_IPV4;
    if (handle->linkType != DLT_EN10MB && !(delivery == Delivery::Ipv4Datagrams && rawIp))
        return fail("unsupported link type " + std::to_string(handle->linkType));
    // A read blocks until a block is ready or pcap_breakloop wakes it (stop).
    if (pcap_setnonblock(handle->pcap, 0, message) < 0)
        return fail(message);
    handle_ = std::move(handle);
    delivery_ = delivery;
    sink_ = std::move(sink);
    batchEdge_ = std::move(batchEdge);
    if (!thread_.start([this](Thread& self) { return captureLoop(self); })) {
        handle_.reset();
        return fail("cannot start the capture thread");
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
        if (got < 0)
            return 1; // the interface went away or the capture broke
    }
    return 0;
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
    if (capture.delivery_ == Delivery::EthernetFrames || capture.handle_->linkType != DLT_EN10MB) {
        capture.sink_(data, header->caplen, header->len);
        return;
    }
    const int offset = ipv4OffsetInEthernet(data, header->caplen);
    if (offset >= 0)
        capture.sink_(data + offset, header->caplen - static_cast<std::size_t>(offset),
                      header->len - static_cast<std::size_t>(offset));
}

void PcapCapture::stop()
{
    if (thread_.running()) {
        thread_.requestStop();
        if (handle_)
            pcap_breakloop(handle_->pcap);
        thread_.waitForEnd(0);
    }
    if (handle_)
        final_ = statistics();
    handle_.reset();
}

CaptureStatistics PcapCapture::statistics() const
{
    CaptureStatistics result = final_;
    pcap_stat stats{};
    if (handle_ && pcap_stats(handle_->pcap, &stats) == 0) {
        result.received = stats.ps_recv;
        result.dropped = stats.ps_drop + stats.ps_ifdrop;
    }
    return result;
}

} // namespace nivo
