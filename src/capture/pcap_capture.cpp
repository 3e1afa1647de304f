/*
 * Finds where the IP header starts behind an Ethernet or Linux cooked link header, so that the
 * link header can be skipped; -1 marks a packet to leave out.
 */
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
        // The IP header begins at 14 untagged and at 18 behind one tag; its fixed part must be
        // captured whole.
        return captured >= ip + 20 ? static_cast<int>(ip) : -1;
    case 0x86DD:
        return captured >= ip + 40 ? static_cast<int>(ip) : -1;
    default:
        return -1;
    }
}

int ipOffsetInCooked(int linkType, const std::uint8_t* packet, std::size_t captured)
{
    constexpr int kCooked = 113;  // DLT_LINUX_SLL: protocol in the last two of 16 bytes
    constexpr int kCooked2 = 276; // DLT_LINUX_SLL2: protocol in the first two of 20 bytes
    std::size_t header = 0;
    std::size_t protocolAt = 0;
    if (linkType == kCooked) {
        header = 16;
        protocolAt = 14;
    } else if (linkType == kCooked2) {
        header = 20;
    } else {
        return -1;
    }
    // Asks for at least one byte behind the link header, which also covers both protocol bytes
    // read below.
    if (captured < header + 1)
        return -1;
    const unsigned protocol = (packet[protocolAt] << 8) | packet[protocolAt + 1];
    return protocol == 0x0800 || protocol == 0x86DD ? static_cast<int>(header) : -1;
}

} // namespace nivo
