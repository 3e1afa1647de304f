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

} // namespace nivo
