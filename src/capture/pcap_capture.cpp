#include "capture/pcap_capture.h"

#include "base/byte_order.h"
#include "capture/packet_classifier.h"

namespace nivo {

int ipOffsetInEthernet(const std::uint8_t* frame, std::size_t captured)
{
    const std::size_t typeOffset = ethernetTypeOffset(frame, captured);
    if (typeOffset == 0)
        return -1;
    const std::size_t ip = typeOffset + 2;
    switch (bigEndian16(frame + typeOffset)) {
    case 0x0800:
        return captured >= ip + 20 ? static_cast<int>(ip) : -1;
    case 0x86DD:
        return captured >= ip + 40 ? static_cast<int>(ip) : -1;
    default:
        return -1;
    }
}

} // namespace nivo
