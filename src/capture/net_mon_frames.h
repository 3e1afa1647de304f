#pragma once
// The frame table that Network Monitor hands to the frames callback, read byte by byte so that the
// walk is the same code on every build and can be tested with synthetic tables.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace nivo {

// Where the walk finds its fields. The table starts with the highest index, the start index and the
// end index (32 bits each); descriptors follow.
struct FrameTableLayout {
    std::size_t pointerSize;       // size of the frame pointer at the start of a descriptor
    std::size_t firstDescriptor;   // offset of descriptor 0 in the table
    std::size_t descriptorSize;
    std::size_t lengthOffset;      // the captured length (32 bits) inside a descriptor
    std::size_t sapOffset;         // the SAP byte inside a descriptor
};

// The packed layout of the 32-bit interface (the product's).
inline constexpr FrameTableLayout kFrameTable32{4, 16, 30, 16, 22};

struct FrameRecord {
    std::uintptr_t frame;  // the frame pointer as stored in the descriptor
    std::uint32_t length;  // captured bytes
    bool isEthernetII;     // the SAP byte is 0
};

// Delivers the descriptors from the start index up to (not including) the end index, wrapping to 0
// after the highest index. The end index is read again on every step, since the capture thread may
// still be filling the table. A table whose start or end lies beyond the highest index is not walked.
// Returns the number delivered.
std::size_t walkFrameTable(const volatile std::uint8_t* table, const FrameTableLayout& layout,
                           const std::function<void(const FrameRecord&)>& deliver);

}  // namespace nivo
