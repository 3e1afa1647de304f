/*
 * Compares the panel files built into the program with the folder they come from, in both
 * directions, and checks that a folder given at run time is read without reaching above it.
 */
#include "panel/panel_resources.h"

#include "base/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace nivo {

// resources/panel is the one source: every template and picture there is compiled in, byte for byte,
// and nothing else is.
TEST(PanelResources, BuiltInCopyIsResourcesPanelByteForByte)
{
    const std::filesystem::path source = NIVO_SOURCE_DIR "/resources/panel";
    const EmbeddedPanelResources builtIn;
    std::size_t expected = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".htm" && extension != ".gif" && extension != ".jpg")
            continue; // the drawing script is not part of the panel
        ++expected;
        // Built-in names are relative to the panel folder and use forward slashes, as in
        // "pictures/IDR_CPU.gif".
        const std::string name = entry.path().lexically_relative(source).generic_string();
        std::string onDisk;
        std::string compiled;
        ASSERT_TRUE(readWholeFile(entry.path().c_str(), onDisk)) << name;
        ASSERT_TRUE(builtIn.read(name, compiled)) << name << " is missing from the program";
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
        EXPECT_TRUE(compiled == onDisk) << name << " differs from resources/panel";
    }
    EXPECT_GE(expected, 15u) << "three templates and twelve pictures at least";
    // The loop proves that each panel file on disk is compiled in; equal counts then rule out
    // extra built-in ones.
    EXPECT_EQ(embeddedPanelFiles().count, expected);

    std::string bytes;
    EXPECT_FALSE(builtIn.read("pictures/IDR_NONE.gif", bytes));
    EXPECT_FALSE(builtIn.read("draw_pictures.sh", bytes));
}

TEST(PanelResources, FolderOverrideReadsItsFolderAndNothingAboveIt)
{
    const FolderPanelResources folder(NIVO_SOURCE_DIR "/resources/panel/pictures");
    std::string bytes;
    EXPECT_TRUE(folder.read("IDR_CPU.gif", bytes));
    EXPECT_EQ(bytes.substr(0, 4), "GIF8");
    EXPECT_FALSE(folder.read("../page.htm", bytes));
}

} // namespace nivo
