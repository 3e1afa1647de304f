#pragma once
// The multibyte rules of the narrow text: the ANSI code page on Windows (GBK on the target systems),
// UTF-8 on Linux.
#include <cstddef>
#include <string>
#include <string_view>

namespace nivo {

// Bytes of the character that starts at `text` (1 for a single-byte character, for a stray byte and
// for the terminating NUL); never steps over a NUL.
std::size_t charLength(const char* text);

// True when `byte` starts a character of more than one byte in the narrow code page.
bool isLeadByte(unsigned char byte);

// White space as the locale classifies it for single-byte characters.
bool isSpaceChar(char c);

// ASCII case folding; bytes of multibyte characters are left alone by the callers.
inline char foldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Conversions between the narrow code page and UTF-16 / UTF-8.
std::u16string narrowToUtf16(std::string_view text);
std::string utf16ToNarrow(std::u16string_view text);
std::string utf8ToNarrow(std::string_view text);
std::string narrowToUtf8(std::string_view text);

// UTF-8 <-> UTF-16, portable; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

} // namespace nivo
