/*
 * Checks that a token is taken from the first line of a file, and that a file which others may
 * read, or which holds no usable token, is refused with a message naming it. Each case writes a
 * real file with its own mode into a scratch directory.
 */
#include "web/token_file.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace nivo {

TEST(TokenFile, TakesTheFirstLineOfAFileOtherUsersCannotRead)
{
    fakes::ScratchDirectory scratch{"token"};
    const std::string token = "0123456789abcdef-token";
    const struct {
        const char* what;
        const char* content; // nullptr: no file
        mode_t mode;
        bool read;
        const char* error; // the start of the refusal
    } cases[] = {
        {"owner only", "0123456789abcdef-token\n", 0600, true, ""},
        {"group may read", "0123456789abcdef-token\r\n", 0640, true, ""},
        {"first line of two", "0123456789abcdef-token\nsecond line\n", 0600, true, ""},
        {"no line end", "0123456789abcdef-token", 0400, true, ""},
        {"others may read", "0123456789abcdef-token\n", 0604, false, "FILE can be read by other users"},
        {"missing", nullptr, 0600, false, "cannot read FILE: No such file or directory"},
        {"empty first line", "\n0123456789abcdef-token\n", 0600, false, "no usable token in FILE"},
        {"short", "short\n", 0600, false, "no usable token in FILE"},
    };
    int serial = 0;
    for (const auto& c : cases) {
        const std::string path = (scratch.path() / ("token" + std::to_string(++serial))).string();
        if (c.content) {
            // The temporary stream is closed at the end of this statement, so the content is on
            // file before the mode changes. The order matters for mode 0400, which would not let
            // the file be opened for writing.
            std::ofstream(path) << c.content;
            chmod(path.c_str(), c.mode);
        }
        std::string read;
        std::string error;
        EXPECT_EQ(readTokenFile(path, read, error), c.read) << c.what << ": " << error;
        if (c.read) {
            EXPECT_EQ(read, token) << c.what;
            continue;
        }
        // The table cannot know the path, so FILE stands for it. Only the start is compared; the
        // message may go on after it.
        std::string expected = c.error;
        expected.replace(expected.find("FILE"), 4, path);
        EXPECT_EQ(error.substr(0, expected.size()), expected) << c.what;
    }
    // On Linux a directory can be opened for reading and only the read itself fails, so this
    // covers an error that can come later than that of a missing file.
    std::string read;
    std::string error;
    EXPECT_FALSE(readTokenFile(scratch.path().string(), read, error));
    EXPECT_EQ(error, "cannot read " + scratch.path().string() + ": Is a directory");
}

} // namespace nivo
