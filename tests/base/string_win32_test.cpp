// Multibyte rules and logical order under the GBK code page (the Windows tests run with ANSI code
// page 936).
#include "base/string.h"
#include "base/string_win32.h"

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
    String text("\xc1\xf7\xc1\xbf"); // GBK for the word "traffic"
    EXPECT_EQ(u"\u6d41\u91cf", text.toUtf16());
}

TEST(StringLogical, NaturalOrderWithShlwapi)
{
    const struct {
        const char* a;
        const char* b;
        int logical;
        int locale;
    } cases[] = {
        {"file2", "file10", -1, 1}, // only the natural order reads the numbers
        {"file10", "file2", 1, -1},
        {"File2", "file2", 0, 1}, // case is ignored, then string sort puts lower case first
        {"a", "b", -1, -1},
        {"\xc1\xf7\xc1\xbf"
         "2",
         "\xc1\xf7\xc1\xbf"
         "10",
         -1, 1}, // GBK text is converted, not compared as bytes
        {"", "", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.logical, compareLogical(c.a, c.b)) << c.a << " / " << c.b;
        EXPECT_EQ(c.locale, compareLocale(c.a, c.b)) << c.a << " / " << c.b;
    }
}

} // namespace nivo
