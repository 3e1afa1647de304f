/*
 * Converts between UTF-8 and UTF-16 one code point at a time, without the system's conversion
 * functions. Each direction decodes to a char32_t and encodes that again; broken input becomes a
 * replacement character and the conversion goes on after it.
 */
#include "base/code_page.h"

namespace nivo {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[pos]; advances pos.
char32_t decodeUtf8(std::string_view text, std::size_t& pos)
{
    // The lead byte is consumed whatever follows, so the caller's loop moves on even over broken
    // input.
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int extra = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        // A stray continuation byte or a lead of F8 and above.
        return kReplacement;
    }
    for (int i = 0; i < extra; ++i) {
        // The offending byte is not consumed, so it is decoded next as a character of its own.
        if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80)
            return kReplacement;
        // Each continuation byte adds six bits: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
        value = (value << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    }
    return value > 0x10FFFF ? kReplacement : value;
}

void encodeUtf8(char32_t value, std::string& out)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: a sequence never yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t value = decodeUtf8(text, pos);
        if (value >= 0x10000) {
            // A surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(value);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t value = text[i];
        // A high surrogate counts only with a low one right after it; the pair is consumed
        // together.
        if (value >= 0xD800 && value < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (value >= 0xD800 && value < 0xE000) {
            // A surrogate without its partner has no UTF-8 form.
            value = kReplacement;
        }
        encodeUtf8(value, out);
    }
    return out;
}

} // namespace nivo
