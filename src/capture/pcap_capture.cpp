#include "capture/pcap_capture.h"

namespace nivo {

int ipv4OffsetInEthernet(const std::uint8_t* frame, std::size_t captured)
{
    std::size_t offset = 12;
    for (;;) {
        if (captured < offset + 2)
            return -1;
        const unsigned type = (frame[offset] << 8) | frame[offset + 1];
        if (type == 0x8100 || type == 0x88A8) { // VLAN tags
            offset += 4;
            continue;
        }
        return type == 0x0800 && captured >= offset + 2 + 20 ? static_cast<int>(offset + 2) : -1;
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
    if (captured < header + 1)
        return -1;
    const unsigned protocol = (packet[protocolAt] << 8) | packet[protocolAt + 1];
    return protocol == 0x0800 || protocol == 0x86DD ? static_cast<int>(header) : -1;
}

} // namespace nivo
