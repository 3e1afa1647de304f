/*
 * Feeds whole command lines to CommandLine and compares what parse returns with the values its
 * switches hold afterwards. The cases with a single switch share one helper that builds a new
 * parser for each line, so no case sees the state of another. Response files are put on disk
 * before the parse that names them with an at sign and are deleted when the test leaves its scope.
 */
#include "app/command_line.h"

#include "base/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nivo {

namespace {

struct Parsed {
    int result;
    std::int64_t portable;
};

// The flag starts at 0 and is read even when parse returns 0, so a caller can tell a rejected line
// from a switch that was not met.
Parsed parsePortable(const std::string& line)
{
    CommandLine commandLine;
    commandLine.addSwitch("p", SwitchKind::Flag, 0);
    const int result = commandLine.parse(line.c_str());
    return {result, commandLine.switchValue("p")};
}

// A response file in the test's working folder, removed afterwards.
class ResponseFile {
public:
    ResponseFile(const char* name, const std::string& contents) : name_(name)
    {
        // The file object is local to the constructor, so it is gone before the parser opens the
        // same name.
        File file;
        EXPECT_EQ(1, file.open(name, FileMode::WriteCreate));
        EXPECT_EQ(1, file.write(contents.data(), contents.size()));
    }
    ~ResponseFile() { deleteFile(name_.c_str()); }
    // A copy would delete the file at the end of its own life, while the first object still stands
    // for it.
    ResponseFile(const ResponseFile&) = delete;
    ResponseFile& operator=(const ResponseFile&) = delete;

private:
    std::string name_;
};

} // namespace

TEST(CommandLine, PortableSwitch)
{
    const struct {
        const char* line;
        int result;
        std::int64_t portable;
    } cases[] = {
        {"\"C:\\Program Files\\Nivo\\Nivo.exe\" -p", 1, 1},
        {"Nivo.exe /P", 1, 1},
        {"Nivo.exe -portable", 1, 1}, // prefix match; "ortable" is a positional token
        {"Nivo.exe p", 1, 0},         // no switch character: a positional token
        {"Nivo.exe", 1, 0},
        {"\"C:\\a dir with spaces\\Nivo.exe\"", 1, 0},
        {"Nivo.exe -x -p", 0, 1}, // an unknown switch spoils the result but parsing goes on
        {"Nivo.exe   -p   ", 1, 1},
        {"Nivo.exe -p @", 0, 1}, // an at sign at the end
        {"Nivo.exe @missing-response-file.txt -p", 0, 1},
        {"Nivo.exe \"\"", 0, 0}, // an empty token
    };
    for (const auto& c : cases) {
        const Parsed parsed = parsePortable(c.line);
        EXPECT_EQ(c.result, parsed.result) << c.line;
        EXPECT_EQ(c.portable, parsed.portable) << c.line;
    }
}

TEST(CommandLine, ResponseFileLineSwitchesPortableOn)
{
    // Leading blanks and CRLF endings do no harm here, and a line without a switch character does
    // not stop the reading.
    ResponseFile file("nivo-args.txt", "  first\r\n-p\r\n");
    const Parsed parsed = parsePortable("Nivo.exe @nivo-args.txt");
    EXPECT_EQ(1, parsed.result);
    EXPECT_EQ(1, parsed.portable);
}

TEST(CommandLine, UnrecognisedResponseLineStopsReadingIt)
{
    // The unknown -q ends the file, so -p below it stays 0. On the command line itself "-x -p"
    // still gives 1.
    ResponseFile file("nivo-args-bad.txt", "-q\n-p\n");
    const Parsed parsed = parsePortable("Nivo.exe @nivo-args-bad.txt");
    EXPECT_EQ(0, parsed.result);
    EXPECT_EQ(0, parsed.portable);
}

TEST(CommandLine, SelfReferencingResponseFileEnds)
{
    ResponseFile file("nivo-args-loop.txt", "-p @nivo-args-loop.txt\n");
    const Parsed parsed = parsePortable("Nivo.exe @nivo-args-loop.txt");
    EXPECT_EQ(0, parsed.result);
    EXPECT_EQ(1, parsed.portable);
}

TEST(CommandLine, NumberTextAndPositionalTokens)
{
    CommandLine commandLine;
    commandLine.addSwitch("count", SwitchKind::Decimal, 7);
    commandLine.addSwitch("mask", SwitchKind::Hexadecimal, 0);
    commandLine.addSwitch("name", SwitchKind::Text, 0);
    commandLine.addSwitch("unused", SwitchKind::Decimal, 9);
    // The separate token -42 is taken as the value of count, not as a switch. The quoted text is
    // joined to its switch, and each doubled quote in it yields one.
    const int result =
        commandLine.parse("prog.exe -count -42 /MASK ff00 -name\"a \"\"quoted\"\" b\" \"two words\" plain");
    EXPECT_EQ(1, result);
    EXPECT_EQ(-42, commandLine.switchValue("count"));
    EXPECT_EQ(0xff00, commandLine.switchValue("mask"));
    EXPECT_STREQ("a \"quoted\" b", commandLine.switchText("name"));
    // A registered switch that the line lacks keeps its default, while an unregistered name reads
    // as 0.
    EXPECT_EQ(9, commandLine.switchValue("unused"));
    EXPECT_EQ(0, commandLine.switchValue("absent"));
    // "two words" and plain are counted; prog.exe is not.
    EXPECT_EQ(2u, commandLine.argumentCount());
}

} // namespace nivo
