#pragma once
// Decoder for PKWARE's "implode" compression (ZIP method 6, PKZIP 1.x): a sliding dictionary of 4 or
// 8 KB whose match lengths and distances, and optionally the literals, are Shannon-Fano coded.
#include <cstddef>
#include <cstdint>

namespace nivo {

// Receives decompressed bytes in order; false from `put` stops the decoder.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    [[nodiscard]] virtual bool put(const unsigned char* bytes, std::size_t count) = 0;
};

class ImplodeDecoder {
public:
    static constexpr std::uint16_t kLargeDictionaryFlag = 0x0002; // 8 KB instead of 4 KB
    static constexpr std::uint16_t kLiteralTreeFlag = 0x0004;     // three trees instead of two

    // Decodes `input` (the entry's compressed data) into exactly `outputSize` bytes. `flags` is the
    // entry's general-purpose bit flag. False for damaged data or when the sink refuses.
    [[nodiscard]] static bool decode(const unsigned char* input, std::size_t inputSize, std::uint16_t flags,
                                     std::uint64_t outputSize, ByteSink& sink);
};

} // namespace nivo
