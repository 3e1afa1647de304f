/*
 * Builds synthetic Ethernet frames in memory: the IP builders start from the Ethernet one and set
 * only the header bytes they need, so IP addresses, lengths, checksums and payload stay zero. The
 * direction flag picks both the MAC order and the port order. The seed is fixed, so reruns with
 * the same standard library give the same frames in the same order.
 */
#pragma once
// The frame mix of the benchmarks: TCP, UDP, ICMP, ARP and IPv6 frames of 200 flows in both directions
// between kOwnMac and a peer, with a spread of sizes, shuffled.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace frame_mix {

using Frame = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 6> kOwnMac{0x02, 0, 0, 0, 0, 1};
constexpr std::array<std::uint8_t, 6> kPeerMac{0x02, 0, 0, 0, 0, 2};

// Stores the low 16 bits in network order, high byte first: 443 (0x01BB) becomes 01 BB. The caller
// keeps at + 1 inside the frame.
inline void put16(Frame& frame, std::size_t at, std::uint32_t value)
{
    frame[at] = static_cast<std::uint8_t>(value >> 8);
    frame[at + 1] = static_cast<std::uint8_t>(value);
}

// length must be at least 14, the size of the header written here.
inline Frame ethernet(bool sent, std::uint32_t type, std::size_t length)
{
    Frame frame(length, 0);
    const auto& source = sent ? kOwnMac : kPeerMac;
    const auto& destination = sent ? kPeerMac : kOwnMac;
    std::copy(destination.begin(), destination.end(), frame.begin());
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    put16(frame, 12, type);
    return frame;
}

inline Frame ipv4Frame(bool sent, std::uint8_t protocol, std::uint32_t localPort, std::uint32_t remotePort,
                       std::size_t length)
{
    Frame frame = ethernet(sent, 0x0800, length);
    // Version 4 with a header of five 32-bit words, so the ports start at 14 + 20 = 34 and length
    // must be at least 38.
    frame[14] = 0x45;
    frame[14 + 9] = protocol;
    put16(frame, 34, sent ? localPort : remotePort);
    put16(frame, 36, sent ? remotePort : localPort);
    // ICMP has its type where the source port would be: 8 asks for an echo, 0 replies.
    if (protocol == 1)
        frame[34] = sent ? 8 : 0;
    return frame;
}

inline Frame ipv6Frame(bool sent, std::uint8_t nextHeader, std::uint32_t localPort, std::uint32_t remotePort,
                       std::size_t length)
{
    Frame frame = ethernet(sent, 0x86DD, length);
    frame[14] = 0x60;
    frame[14 + 6] = nextHeader;
    // The IPv6 header is always 40 bytes: 14 + 40 = 54.
    put16(frame, 54, sent ? localPort : remotePort);
    put16(frame, 56, sent ? remotePort : localPort);
    return frame;
}

// 200 flows, each contributing frames in both directions with a spread of sizes.
inline std::vector<Frame> makeMix()
{
    std::vector<Frame> frames;
    std::mt19937 random(7);
    const std::size_t sizes[] = {60, 66, 590, 1514};
    for (std::uint32_t flow = 0; flow < 200; ++flow) {
        const std::uint32_t localPort = 40000 + flow;
        // Drawn even for flows that ignore it, so editing one case leaves the later flows' sizes
        // alone.
        const std::size_t size = sizes[random() % 4];
        switch (flow % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: // TCP to web servers
            frames.push_back(ipv4Frame(false, 6, localPort, flow % 2 ? 443 : 80, size));
            frames.push_back(ipv4Frame(true, 6, localPort, flow % 2 ? 443 : 80, 66));
            break;
        case 5:
        case 6: // UDP: DNS, NTP, unknown
            // Flow 6 sends to 123 and receives from 5353; flow 5 uses 53 both ways.
            frames.push_back(ipv4Frame(true, 17, localPort, flow % 3 ? 53 : 123, 80));
            frames.push_back(ipv4Frame(false, 17, localPort, flow % 3 ? 53 : 5353, 120));
            break;
        case 7: // IPv6 TCP and UDP
            frames.push_back(ipv6Frame(false, 6, localPort, 443, size));
            frames.push_back(ipv6Frame(true, 17, localPort, 53, 90));
            break;
        case 8: // ping
            frames.push_back(ipv4Frame(true, 1, 0, 0, 98));
            frames.push_back(ipv4Frame(false, 1, 0, 0, 98));
            break;
        default: // ARP
            frames.push_back(ethernet(true, 0x0806, 42));
            frames.push_back(ethernet(false, 0x0806, 60));
            break;
        }
    }
    std::shuffle(frames.begin(), frames.end(), random);
    return frames;
}

} // namespace frame_mix
