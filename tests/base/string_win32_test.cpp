// Multibyte rules under the GBK code page (the Windows tests run with ANSI code page 936).
#include "base/string.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace nivo {

TEST(StringGbk, RunsUnderCodePage936)
{
    EXPECT_EQ(936u, GetACP());
}

TEST(StringGbk, TrailByteEqualToBackslashIsNoSeparator)
{
    // "\xd5\x5c" is one GBK character whose trail byte is '\\'.
    String path("C:\\dir\\\xd5\x5c.txt");
    EXPECT_EQ(6u, path.findLast('\\'));
    EXPECT_EQ("\xd5\x5c.txt", path.fileName().str());
    path.cutToDirectory();
    EXPECT_EQ("C:\\dir\\", path.str());
}

TEST(StringGbk, TrailByteEqualToALetterIsNotFolded)
{
    // "\x81\x41" and "\x81\x61" are different GBK characters whose trail bytes are 'A' and 'a'.
    EXPECT_NE(0, String("\x81\x41").compareNoCase("\x81\x61"));
    EXPECT_EQ(String::npos, String("\x81\x41").findNoCase("a"));
    EXPECT_EQ(0, String("AB\xb9\xfd").compareNoCase("ab\xb9\xfd"));
}

TEST(StringGbk, ConvertsToUtf16)
{
    String text("\xc1\xf7\xc1\xbf");  // GBK for the word "traffic"
    EXPECT_EQ(u"\u6d41\u91cf", text.toUtf16());
}

}  // namespace nivo
