/*
 * Exercises the String class: its buffer growth, editing, comparing, searching, path handling,
 * line reading and Unicode conversion. Most tests change one object step by step, so each
 * expectation depends on the calls above it. Results are usually compared through str(), which
 * allows a plain comparison with literals and std::string.
 */
#include "base/string.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

// Even an empty string owns a 260-byte buffer. A null argument compares equal to empty text, and
// reading past the end gives a zero character.
TEST(String, NewStringIsEmptyWith260Bytes)
{
    String text;
    EXPECT_EQ(0u, text.length());
    EXPECT_EQ(260u, text.capacity());
    EXPECT_STREQ("", text.c_str());
    EXPECT_EQ(0, text.compare(nullptr));
    EXPECT_EQ('\0', text.at(3));
}

TEST(String, FormatGrowsInStepsOf260)
{
    const std::string longText(5000, 'x');
    String text;
    ASSERT_EQ(1, text.format("%s", longText.c_str()));
    EXPECT_EQ(5000u, text.length());
    // 19 steps give 4940 bytes, which is too few, so the 20th is needed: 5200.
    EXPECT_EQ(260u * 20u, text.capacity()); // the first multiple of 260 that holds 5001 bytes
    EXPECT_EQ(longText, text.str());
}

// A failed format does not keep the old text: "before" is gone and the capacity is back at its
// starting size.
TEST(String, FormatAboveTheLimitGivesUpEmpty)
{
    const std::string hugeText(String::kMaxFormatCapacity + 10, 'y');
    String text("before");
    EXPECT_EQ(0, text.format("%s", hugeText.c_str()));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(260u, text.capacity());
}

// Positions count from zero and the second argument is a length: in "traffic monitor", keep(8, 3)
// starts at the "m" and leaves "mon". The second appendIfMissing must change nothing.
TEST(String, EditingOperations)
{
    String text("network monitor");
    text.insert(8, "traffic ");
    EXPECT_EQ("network traffic monitor", text.str());
    text.erase(0, 8);
    EXPECT_EQ("traffic monitor", text.str());
    text.keep(8, 3);
    EXPECT_EQ("mon", text.str());
    text.truncate(1);
    EXPECT_EQ("m", text.str());
    text.appendIfMissing('\\');
    text.appendIfMissing('\\');
    EXPECT_EQ("m\\", text.str());
}

TEST(String, ComparisonsFoldOnlyLetters)
{
    String text("Svchost.EXE");
    EXPECT_EQ(0, text.compareNoCase("svchost.exe"));
    EXPECT_NE(0, text.compare("svchost.exe"));
    // Only the first 7 characters count, so the extra "x" is not reached.
    EXPECT_EQ(0, text.compareNoCaseN("SVCHOSTx", 7));
    EXPECT_LT(String("a").compare("b"), 0);
    EXPECT_GT(String("abc").compareNoCase("AB"), 0);
}

TEST(String, FindReplaceAndTokens)
{
    String text("a=b;c=d;;e");
    EXPECT_EQ(1u, text.find('='));
    EXPECT_EQ(5u, text.findLast('='));
    EXPECT_EQ(4u, text.find("c=d"));
    EXPECT_EQ(4u, text.findNoCase("C=D"));
    EXPECT_EQ(String::npos, text.find("zz"));
    const auto parts = text.tokens(";");
    // The empty piece between the two semicolons is dropped; otherwise there would be four parts.
    ASSERT_EQ(3u, parts.size());
    EXPECT_EQ("e", parts[2].str());
    // The replacement contains the searched text, so the search must go on behind each inserted
    // piece or it would find its own output again.
    text.replaceAll("=", " := ");
    EXPECT_EQ("a := b;c := d;;e", text.str());
    text.replaceChar(';', ',');
    EXPECT_EQ("a := b,c := d,,e", text.str());
}

// The extension ends at a "?", and a dot in a directory name does not start one. A path that ends
// in a separator comes back whole as its file name.
TEST(String, PathHelpers)
{
    const struct {
        const char* path;
        const char* fileName;
        const char* extension;
        const char* directory;
    } cases[] = {
        {"C:\\Program Files\\Nivo\\Nivo.exe", "Nivo.exe", "exe", "C:\\Program Files\\Nivo\\"},
        {"http://host/files/setup.zip?x=1", "setup.zip?x=1", "zip", "http://host/files/"},
        {"dir.d/readme", "readme", "", "dir.d/"},
        {"trailing\\", "trailing\\", "", "trailing\\"},
    };
    for (const auto& c : cases) {
        String path(c.path);
        EXPECT_EQ(c.fileName, path.fileName().str()) << c.path;
        EXPECT_EQ(c.extension, path.extension().str()) << c.path;
        // This changes the string in place, so the file name and extension must be read first.
        path.cutToDirectory();
        EXPECT_EQ(c.directory, path.str()) << c.path;
    }
    String name("Nivo.exe");
    // The argument is the longest extension to remove: "exe" fits into 3 characters, "backup" does
    // not.
    name.removeExtension(3);
    EXPECT_EQ("Nivo", name.str());
    String longer("archive.backup");
    longer.removeExtension(3);
    EXPECT_EQ("archive.backup", longer.str());
}

TEST(String, TrimsQuotesAndLineBreaks)
{
    String text("  \t value \r\n");
    text.trim();
    EXPECT_EQ("value", text.str());
    String quoted("\"C:\\a b\"");
    quoted.removeQuotes();
    EXPECT_EQ("C:\\a b", quoted.str());
    String message("line one\r\nline two   ");
    message.lineBreaksToSpaces();
    message.removeTrailingSpaces();
    // Carriage return and line feed each become a space, hence the two spaces in the middle.
    EXPECT_EQ("line one  line two", message.str());
}

TEST(String, SkipsTheProgramName)
{
    const struct {
        const char* line;
        const char* rest;
    } cases[] = {
        {"\"C:\\Program Files\\Nivo\\Nivo.exe\" -p", "-p"},
        {"Nivo.exe /P other", "/P other"},
        {"Nivo.exe", ""},
    };
    for (const auto& c : cases) {
        String line(c.line);
        line.skipProgramName();
        EXPECT_EQ(c.rest, line.str()) << c.line;
    }
}

TEST(String, ReadsLinesDroppingCarriageReturns)
{
    // readLine moves this view past each line it returns, which is what ends the loop. The empty
    // line must be reported, as must the last one without a line break.
    std::string_view text = "one\r\ntwo\n\nthree";
    String line;
    std::string seen;
    while (String::readLine(text, line))
        seen += "[" + line.str() + "]";
    EXPECT_EQ("[one][two][][three]", seen);
}

TEST(String, Utf16RoundTrip)
{
    String text;
    text.assignUtf16(u"Nivo \u6d41\u91cf"); // "Nivo" and a two-character Chinese word
    EXPECT_EQ(u"Nivo \u6d41\u91cf", text.toUtf16());
    // Each Chinese character takes three bytes in UTF-8: U+6D41 becomes E6 B5 81.
    EXPECT_EQ("Nivo \xe6\xb5\x81\xe9\x87\x8f", text.toUtf8());
}

} // namespace nivo
