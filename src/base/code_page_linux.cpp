// On Linux the narrow text is UTF-8.
#include "base/code_page.h"

#include <cctype>

namespace nivo {

// C0, C1 and F5 to FF never occur in valid UTF-8, and 80 to BF only continue a character.
bool isLeadByte(unsigned char byte)
{
    return byte >= 0xC2 && byte <= 0xF4;
}

std::size_t charLength(const char* text)
{
    const auto lead = static_cast<unsigned char>(*text);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // A NUL is not a continuation byte, so the loop stops there and reads nothing behind it: E4 B8
    // NUL gives 1.
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 1; // broken sequence: step over the lead byte alone
    }
    return length;
}

bool isSpaceChar(char c)
{
    // The cast matters: isspace is undefined for negative values, which bytes from 0x80 on are
    // where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::u16string narrowToUtf16(std::string_view text)
{
    return utf8ToUtf16(text);
}

std::string utf16ToNarrow(std::u16string_view text)
{
    return utf16ToUtf8(text);
}

std::string utf8ToNarrow(std::string_view text)
{
    // Both sides are UTF-8, so the bytes are copied unchanged, broken sequences included.
    return std::string(text);
}

std::string narrowToUtf8(std::string_view text)
{
    return std::string(text);
}

} // namespace nivo
