// File removal on Linux: a link goes, its target keeps its mode.
#include "base/file.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nivo {
namespace {

namespace fs = std::filesystem;

TEST(DeleteFileLinux, RemovesLinkAndLeavesTargetsModeAlone)
{
    const fakes::ScratchDirectory directory("delete-link");
    const fs::path target = directory.path() / "target.txt";
    const fs::path link = directory.path() / "link.txt";
    std::ofstream(target) << "kept";
    fs::permissions(target, fs::perms::owner_read);
    fs::create_symlink(target, link);

    EXPECT_EQ(1, deleteFile(link.c_str()));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::perms::owner_read, fs::status(target).permissions() & fs::perms::all);

    // A read-only file is deleted all the same; a missing one is a failure.
    EXPECT_EQ(1, deleteFile(target.c_str()));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(0, deleteFile(target.c_str()));
}

} // namespace
} // namespace nivo
