// On Windows the narrow text is in the ANSI code page (GBK on the target systems).
#include "base/code_page.h"

#include <windows.h>

#include <cctype>

namespace nivo {

namespace {

// Converts in two passes: the first call, without a buffer, returns the number of units, the
// second fills a buffer of that size. Empty text returns early because the API treats a length of
// 0 as an error.
std::u16string toUtf16(UINT codePage, std::string_view text)
{
    if (text.empty())
        return {};
    // With an explicit length the text needs no terminating NUL, and none is added to the result.
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    if (needed <= 0)
        return {};
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    // wchar_t is 16 bits wide on Windows, so the UTF-16 buffer can be passed as one.
    MultiByteToWideChar(codePage, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()), needed);
    return out;
}

// The same two passes in the other direction. Characters the ANSI code page lacks are replaced by
// the system's default character, so going there and back can lose text.
std::string fromUtf16(UINT codePage, std::u16string_view text)
{
    if (text.empty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(codePage, 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(codePage, 0, wide, size, out.data(), needed, nullptr, nullptr);
    return out;
}

} // namespace

bool isLeadByte(unsigned char byte)
{
    return IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

std::size_t charLength(const char* text)
{
    // A lead byte right before the NUL counts as one byte, which keeps a caller's step from
    // passing the end.
    if (isLeadByte(static_cast<unsigned char>(*text)) && text[1] != '\0')
        return 2;
    return 1;
}

bool isSpaceChar(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::u16string narrowToUtf16(std::string_view text)
{
    return toUtf16(CP_ACP, text);
}

std::string utf16ToNarrow(std::u16string_view text)
{
    return fromUtf16(CP_ACP, text);
}

std::string utf8ToNarrow(std::string_view text)
{
    // Windows converts only to and from UTF-16, so text goes through it on the way between two
    // code pages.
    return fromUtf16(CP_ACP, toUtf16(CP_UTF8, text));
}

std::string narrowToUtf8(std::string_view text)
{
    return fromUtf16(CP_UTF8, toUtf16(CP_ACP, text));
}

} // namespace nivo
