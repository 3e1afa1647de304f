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

int PcapCapture::start(const std::string& interfaceName, Delivery delivery, Sink sink, std::string* error)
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
    pcap_set_immediate_mode(handle->pcap, 1);
    pcap_set_timeout(handle->pcap, 100);
    pcap_set_buffer_size(handle->pcap, 32 * 1024 * 1024);
    if (pcap_activate(handle->pcap) < 0)
        return fail(pcap_geterr(handle->pcap));
    handle->linkType = pcap_datalink(handle->pcap);
    const bool rawIp = handle->linkType == DLT_RAW || handle->linkType == DLT_IPV4;
    if (handle->linkType != DLT_EN10MB && !(delivery == Delivery::Ipv4Datagrams && rawIp))
        return fail("unsupported link type " + std::to_string(handle->linkType));
    // A read blocks at most until the timeout, so the loop sees a stop request in time.
    if (pcap_setnonblock(handle->pcap, 0, message) < 0)
        return fail(message);
    handle_ = std::move(handle);
    delivery_ = delivery;
    sink_ = std::move(sink);
    if (!thread_.start([this](Thread& self) { return captureLoop(self); })) {
        handle_.reset();
        return fail("cannot start the capture thread");
    }
    return 1;
}

int PcapCapture::captureLoop(Thread& self)
{
    const bool ethernet = handle_->linkType == DLT_EN10MB;
    while (!self.stopRequested()) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int got = pcap_next_ex(handle_->pcap, &header, &data);
        if (got == 0)
            continue;  // timeout
        if (got < 0)
            return 1;  // the interface went away or the capture broke
        if (delivery_ == Delivery::EthernetFrames || !ethernet) {
            sink_(data, header->caplen, header->len);
            continue;
        }
        const int offset = ipv4OffsetInEthernet(data, header->caplen);
        if (offset >= 0)
            sink_(data + offset, header->caplen - static_cast<std::size_t>(offset),
                  header->len - static_cast<std::size_t>(offset));
    }
    return 0;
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

}  // namespace nivo
