/*
 * Loads a whole capture file into memory and splits it into its link type and frames. The first
 * byte settles the byte order, which then holds for each number read. A file that ends inside a
 * record still gives the frames before it, but ok stays false.
 */
#pragma once
// A minimal reader of classic pcap files for the tests (both byte orders, micro- and nanosecond).
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace nivo::fakes {

struct PcapFrame {
    std::vector<std::uint8_t> bytes; // the captured bytes
    std::uint32_t wireLength = 0;
};

struct PcapContents {
    bool ok = false;
    std::uint32_t linkType = 0;
    std::vector<PcapFrame> frames;
};

inline PcapContents readPcap(const std::string& path)
{
    PcapContents contents;
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 24)
        return contents;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    // Both magic numbers stored low byte first begin with 0xD4 or 0x4D; any other first byte means
    // high byte first.
    const bool little = byte(0) == 0xD4 || byte(0) == 0x4D;
    const auto u32 = [&](std::size_t i) {
        return little ? (std::uint32_t{byte(i)} | std::uint32_t{byte(i + 1)} << 8 |
                         std::uint32_t{byte(i + 2)} << 16 | std::uint32_t{byte(i + 3)} << 24)
                      : (std::uint32_t{byte(i + 3)} | std::uint32_t{byte(i + 2)} << 8 |
                         std::uint32_t{byte(i + 1)} << 16 | std::uint32_t{byte(i)} << 24);
    };
    contents.linkType = u32(20);
    std::size_t position = 24;
    while (position + 16 <= data.size()) {
        const std::uint32_t captured = u32(position + 8);
        PcapFrame frame;
        frame.wireLength = u32(position + 12);
        position += 16;
        // Compared with what is left rather than added to position, so a huge length cannot wrap
        // around.
        if (captured > data.size() - position)
            return contents;
        frame.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(position),
                           data.begin() + static_cast<std::ptrdiff_t>(position + captured));
        position += captured;
        contents.frames.push_back(std::move(frame));
    }
    // Leftover bytes too few for a 16-byte record header also leave ok false.
    contents.ok = position == data.size();
    return contents;
}

} // namespace nivo::fakes
