#include "update/implode_decoder.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace nivo {

namespace {

constexpr int kMaxCodeLength = 16;

// Reads the bit stream least significant bit first. Peeking past the end yields zero bits, so the
// last code can be looked up with a full-width peek; consuming past the end marks the stream damaged.
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::uint32_t peek(int count)
    {
        while (held_ < count) {
            const std::uint32_t byte = next_ < size_ ? data_[next_] : 0;
            ++next_;
            bits_ |= byte << held_;
            held_ += 8;
        }
        return bits_ & ((1u << count) - 1);
    }

    void skip(int count)
    {
        bits_ >>= count;
        held_ -= count;
        consumed_ += static_cast<std::uint64_t>(count);
    }

    std::uint32_t read(int count)
    {
        const std::uint32_t value = peek(count);
        skip(count);
        return value;
    }

    bool overrun() const { return consumed_ > static_cast<std::uint64_t>(size_) * 8; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    std::uint32_t bits_ = 0;
    int held_ = 0;
    std::uint64_t consumed_ = 0;
};

// One Shannon-Fano tree as a lookup table indexed by the next `maxLength_` bits of the stream.
class ShannonFanoTable {
public:
    // Reads the tree's bit lengths from `data` at `pos` (byte aligned, before the bit stream) and
    // builds the table. False when the description is damaged or does not form a prefix code.
    bool build(const unsigned char* data, std::size_t size, std::size_t& pos, int symbolCount)
    {
        std::vector<int> lengths;
        if (!readLengths(data, size, pos, symbolCount, lengths))
            return false;
        return buildTable(lengths);
    }

    // The next symbol, or -1 when the bits match no code.
    int decode(BitReader& bits) const
    {
        const Entry entry = table_[bits.peek(maxLength_)];
        if (entry.length == 0)
            return -1;
        bits.skip(entry.length);
        return entry.symbol;
    }

private:
    struct Entry {
        std::uint16_t symbol = 0;
        std::uint8_t length = 0; // 0: no code
    };

    // Each byte gives (count - 1) << 4 | (length - 1); the first byte is the number of bytes less one.
    static bool readLengths(const unsigned char* data, std::size_t size, std::size_t& pos, int symbolCount,
                            std::vector<int>& lengths)
    {
        if (pos >= size)
            return false;
        const int byteCount = data[pos++] + 1;
        for (int i = 0; i < byteCount; ++i) {
            if (pos >= size)
                return false;
            const int length = (data[pos] & 0x0F) + 1;
            const int count = (data[pos] >> 4) + 1;
            ++pos;
            if (static_cast<int>(lengths.size()) + count > symbolCount)
                return false;
            lengths.insert(lengths.end(), static_cast<std::size_t>(count), length);
        }
        return static_cast<int>(lengths.size()) == symbolCount;
    }

    // Codes are handed out from the longest lengths down, counting up from 0 in steps of
    // 2^(16 - length); the first `length` bits of the 16-bit value are the code, sent first bit first.
    bool buildTable(const std::vector<int>& lengths)
    {
        std::vector<int> order(lengths.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
        maxLength_ = lengths[order.back()];
        table_.assign(std::size_t{1} << maxLength_, Entry{});

        std::uint32_t code = 0;
        std::uint32_t increment = 0;
        int lastLength = 0;
        // Longest first; clang 14 cannot read libstdc++ 12's reverse view, so the loop walks it by hand.
        // NOLINTNEXTLINE(modernize-loop-convert)
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const int symbol = *it;
            code += increment;
            const int length = lengths[symbol];
            if (length != lastLength) {
                lastLength = length;
                increment = 1u << (kMaxCodeLength - length);
            }
            if (code >= (1u << kMaxCodeLength))
                return false; // more codes than the lengths allow
            if (!place(static_cast<std::uint16_t>(symbol), length, code >> (kMaxCodeLength - length)))
                return false;
        }
        return true;
    }

    bool place(std::uint16_t symbol, int length, std::uint32_t code)
    {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        for (std::size_t index = reversed; index < table_.size(); index += std::size_t{1} << length) {
            if (table_[index].length != 0)
                return false;
            table_[index] = Entry{symbol, static_cast<std::uint8_t>(length)};
        }
        return true;
    }

    std::vector<Entry> table_;
    int maxLength_ = 0;
};

// The output side: a circular window larger than the largest distance, flushed to the sink whenever
// it fills. Positions before the start of the output read as zero bytes.
class Window {
public:
    explicit Window(ByteSink& sink) : sink_(sink) {}

    bool put(unsigned char byte)
    {
        bytes_[position_++] = byte;
        ++total_;
        if (position_ == bytes_.size())
            return flush();
        return true;
    }

    bool copy(std::uint32_t distance, std::uint32_t length)
    {
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::size_t from = (position_ + bytes_.size() - distance) % bytes_.size();
            if (!put(total_ >= distance ? bytes_[from] : 0))
                return false;
        }
        return true;
    }

    bool flush()
    {
        const std::size_t count = position_;
        position_ %= bytes_.size();
        return count == 0 || sink_.put(bytes_.data(), count);
    }

    std::uint64_t total() const { return total_; }

private:
    ByteSink& sink_;
    std::array<unsigned char, 16384> bytes_{};
    std::size_t position_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace

bool ImplodeDecoder::decode(const unsigned char* input, std::size_t inputSize, std::uint16_t flags,
                            std::uint64_t outputSize, ByteSink& sink)
{
    const bool literalTree = (flags & kLiteralTreeFlag) != 0;
    const int lowDistanceBits = (flags & kLargeDictionaryFlag) ? 7 : 6;
    const std::uint32_t minimumMatch = literalTree ? 3 : 2;

    std::size_t pos = 0;
    ShannonFanoTable literals;
    ShannonFanoTable lengths;
    ShannonFanoTable distances;
    if (literalTree && !literals.build(input, inputSize, pos, 256))
        return false;
    if (!lengths.build(input, inputSize, pos, 64) || !distances.build(input, inputSize, pos, 64))
        return false;

    BitReader bits(input + pos, inputSize - pos);
    Window window(sink);
    while (window.total() < outputSize) {
        if (bits.read(1)) {
            const int literal = literalTree ? literals.decode(bits) : static_cast<int>(bits.read(8));
            if (literal < 0 || !window.put(static_cast<unsigned char>(literal)))
                return false;
        } else {
            const std::uint32_t low = bits.read(lowDistanceBits);
            const int high = distances.decode(bits);
            int code = lengths.decode(bits);
            if (high < 0 || code < 0)
                return false;
            std::uint32_t length = static_cast<std::uint32_t>(code) + minimumMatch;
            if (code == 63)
                length += bits.read(8);
            const std::uint32_t distance = ((static_cast<std::uint32_t>(high) << lowDistanceBits) | low) + 1;
            // The last match may reach beyond the declared size; the size wins.
            const std::uint64_t left = outputSize - window.total();
            if (length > left)
                length = static_cast<std::uint32_t>(left);
            if (!window.copy(distance, length))
                return false;
        }
        if (bits.overrun())
            return false;
    }
    return window.flush();
}

} // namespace nivo
