/*
 * Runs settingsFolderProblem and writeTokenFile against real scratch directories and checks both
 * the text they return and what they leave on disk. Both report through a string that is empty on
 * success and otherwise holds the system's error text. Each test first puts obstacles in the way,
 * such as a plain file, a folder or a symbolic link, so the set-up has to come before the call.
 */
#include "app/nivo_startup_linux.h"

#include "base/file.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace nivo {

TEST(NivoStartup, SaysWhySettingsCannotBeKeptAndLeavesNoFileWhereTheyCan)
{
    fakes::ScratchDirectory scratch("startup");
    const std::string root = scratch.path().string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next step uses it.
    std::ofstream(root + "/plain-file") << "x";
    // Here nivo.ini itself is a directory, so the folder is fine but the file cannot be opened for
    // writing.
    std::filesystem::create_directories(root + "/ini-is-a-folder/nivo.ini");

    const struct {
        std::string folder;
        std::string reason; // empty: settings can be kept
    } cases[] = {
        {root + "/new/nested", ""},
        {root + "/plain-file/nivo", "Not a directory"},
        {root + "/ini-is-a-folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingsFolderProblem(c.folder), c.reason) << c.folder;
    }
    // Neither "new" nor "nested" existed before, so the check creates the whole path and leaves it
    // in place.
    EXPECT_TRUE(std::filesystem::is_directory(root + "/new/nested"));
    EXPECT_FALSE(std::filesystem::exists(root + "/new/nested/nivo.ini")) << "the probe is removed again";

    std::ofstream(root + "/kept.ini") << "[Nivo]\nFlags=5\n";
    std::filesystem::create_directories(root + "/kept");
    std::filesystem::rename(root + "/kept.ini", root + "/kept/nivo.ini");
    EXPECT_EQ(settingsFolderProblem(root + "/kept"), "");
    std::string kept;
    ASSERT_TRUE(readWholeFile((root + "/kept/nivo.ini").c_str(), kept));
    EXPECT_EQ(kept, "[Nivo]\nFlags=5\n") << "the probe neither truncates nor removes existing settings";
}

TEST(NivoStartup, TokenFileIsGroupReadableOnlyAndReplacesWhatWasThereWithoutFollowingIt)
{
    fakes::ScratchDirectory scratch("token");
    const std::string root = scratch.path().string();
    const std::string token = "0123456789abcdef0123456789abcdef";
    std::ofstream(root + "/elsewhere") << "keep me";
    ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), (root + "/token").c_str()), 0);
    std::ofstream(root + "/token.new") << "left over";

    // With 077 in force, a file created with mode 0640 ends up as 0600. The mask belongs to the
    // whole process, so it is put back right after the call.
    const mode_t previous = ::umask(077); // a strict umask must not take the group's read right
    const std::string problem = writeTokenFile(root + "/token", token);
    ::umask(previous);
    ASSERT_EQ(problem, "");

    struct stat written {};
    // lstat describes the entry itself; stat would follow a surviving link and report the regular
    // file behind it.
    ASSERT_EQ(::lstat((root + "/token").c_str(), &written), 0);
    EXPECT_TRUE(S_ISREG(written.st_mode)) << "the planted link is replaced, not followed";
    EXPECT_EQ(written.st_mode & 07777, 0640u);
    std::string text;
    ASSERT_TRUE(readWholeFile((root + "/token").c_str(), text));
    EXPECT_EQ(text, token + "\n");
    ASSERT_TRUE(readWholeFile((root + "/elsewhere").c_str(), text));
    EXPECT_EQ(text, "keep me");
    EXPECT_FALSE(std::filesystem::exists(root + "/token.new"));

    // Unlike the settings check, writing the token does not create a missing folder.
    EXPECT_EQ(writeTokenFile(root + "/missing-folder/token", token), "No such file or directory");
}

} // namespace nivo
