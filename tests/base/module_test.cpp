/*
 * Checks the language fallback order and version parsing against fixed tables, and the module path
 * functions against the running test program.
 */
#include "base/module.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(ResourceLanguageOrder, AskedThenPrimaryThenEnglishAndGerman)
{
    using Order = std::array<std::uint16_t, 8>;
    // For 0x0C04 the primary language is 0x04: with the default sublanguage it gives 0x0404,
    // without one 0x0004. The remaining five entries are fixed.
    EXPECT_EQ((Order{0x0C04, 0x0404, 0x0004, 1033, 2057, 1033, 9, 1031}), resourceLanguageOrder(0x0C04));
    // Duplicates keep their places, so the order has eight entries for any of these inputs.
    EXPECT_EQ((Order{0x0407, 0x0407, 0x0007, 1033, 2057, 1033, 9, 1031}), resourceLanguageOrder(0x0407));
    EXPECT_EQ((Order{0x0000, 0x0400, 0x0000, 1033, 2057, 1033, 9, 1031}), resourceLanguageOrder(0));
}

TEST(FileVersionText, ParsedAndTitled)
{
    // A missing or unreadable number becomes 1, and parts after the second are ignored. The title
    // pads the minor number to two digits, so "2.5" reads as 2.05, not 2.50.
    const struct {
        const char* text;
        unsigned major;
        unsigned minor;
        const char* title;
    } cases[] = {
        {"2.5", 2, 5, "Nivo [2.05]"},   {"1.13", 1, 13, "Nivo [1.13]"}, {"1.13.0.7", 1, 13, "Nivo [1.13]"},
        {"3", 3, 1, "Nivo [3.01]"},     {"", 1, 1, "Nivo [1.01]"},      {"beta", 1, 1, "Nivo [1.01]"},
        {nullptr, 1, 1, "Nivo [1.01]"},
    };
    for (const auto& c : cases) {
        const FileVersion version = parseFileVersion(c.text);
        EXPECT_EQ(c.major, version.major) << (c.text ? c.text : "(none)");
        EXPECT_EQ(c.minor, version.minor) << (c.text ? c.text : "(none)");
        EXPECT_EQ(c.title, versionTitleOf("Nivo", version).str());
    }
}

TEST(ModulePath, NamesTheTestProgram)
{
    const String path = modulePath();
    const String directory = moduleDirectory();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.fileName().equalsNoCase("nivo_tests") || path.fileName().equalsNoCase("nivo_tests.exe"))
        << path.c_str();
    ASSERT_FALSE(directory.empty());
    const char last = directory.at(directory.length() - 1);
    EXPECT_TRUE(last == '\\' || last == '/') << directory.c_str();
    EXPECT_EQ(directory.view(), path.view().substr(0, directory.length()));
    // The lengths add up exactly because the directory keeps its trailing separator.
    EXPECT_EQ(path.length(), directory.length() + path.fileName().length());
}

} // namespace nivo
