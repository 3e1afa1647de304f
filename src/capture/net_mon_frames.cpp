/*
 * Walks a ring of frame descriptors that may still be filling and hands each one to a callback.
 * With highest index 3, start 2 and end 1 it delivers 2, 3 and 0, then stops.
 */
#include "capture/net_mon_frames.h"

namespace nivo {

namespace {

// Little-endian reads that need no alignment; volatile because the producer may write meanwhile.
std::uint64_t readLittle(const volatile std::uint8_t* at, std::size_t size)
{
    // Starts from the last byte, the most significant: bytes 34 12 give 0x1234.
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = (value << 8) | at[i];
    return value;
}

std::uint32_t read32(const volatile std::uint8_t* at)
{
    return static_cast<std::uint32_t>(readLittle(at, 4));
}

}  // namespace

std::size_t walkFrameTable(const volatile std::uint8_t* table, const FrameTableLayout& layout,
                           const std::function<void(const FrameRecord&)>& deliver)
{
    if (!table)
        return 0;
    const std::uint32_t highest = read32(table);
    std::uint32_t index = read32(table + 4);
    std::size_t delivered = 0;
    for (;;) {
        const std::uint32_t end = read32(table + 8);
        // Equal indices mean that nothing is left. The range test is repeated because the end is
        // read anew each time.
        if (index == end || index > highest || end > highest)
            break;
        // In the 32-bit layout descriptor 2 starts at 16 + 2 * 30 = 76, and its length at 92.
        const volatile std::uint8_t* descriptor = table + layout.firstDescriptor + index * layout.descriptorSize;
        FrameRecord record;
        record.frame = static_cast<std::uintptr_t>(readLittle(descriptor, layout.pointerSize));
        record.length = read32(descriptor + layout.lengthOffset);
        record.isEthernetII = descriptor[layout.sapOffset] == 0;
        deliver(record);
        ++delivered;
        index = index == highest ? 0 : index + 1;
    }
    return delivered;
}

}  // namespace nivo
