// The file form of the settings, through the system's private-profile functions on Windows and our
// own reader/writer on Linux: the same tests hold for both.
#include "settings/settings_store.h"

#include "base/file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

// A settings store in IniFile mode for a pretend executable in the working folder.
class IniSettings : public testing::Test {
protected:
    // Each test begins and ends without the file, because one left over from an aborted run would
    // upset the tests of missing values and of exact name lists.
    void SetUp() override
    {
        deleteFile(iniPath.c_str());
        // The store is given the executable's path and has to arrive at the ini path by itself;
        // the next check pins that both lie in the same folder.
        ASSERT_EQ(1, store.open(SettingsMode::IniFile, kSettingsKeyPath, exePath.c_str()));
        ASSERT_EQ(iniPath, store.filePath().str());
    }
    void TearDown() override { deleteFile(iniPath.c_str()); }

    // Reads the file past the store, so that a test can judge the stored form and not just what
    // the store's own getters make of it.
    std::string fileText()
    {
        std::string text;
        readWholeFile(iniPath.c_str(), text);
        return text;
    }

    // Collects the names of the hide section in the order the store reports them. The tests
    // compare whole vectors, so a changed order, a lost name or a duplicate fails them.
    std::vector<std::string> hiddenNames()
    {
        std::vector<std::string> names;
        store.enumerateSection(kHideSection, [&](const char* name, std::int32_t) {
            names.emplace_back(name);
            return 1;
        });
        return names;
    }

    const std::string exePath = test::workingPath("settings-test.exe");
    const std::string iniPath = test::workingPath("settings-test.ini");
    SettingsStore store;
};

} // namespace

TEST(SettingsStoreFileName, FollowsTheExecutable)
{
    // An .exe ending is replaced by .ini, while another ending stays and .ini is added after it,
    // so monitor.html becomes monitor.html.ini. Both kinds of path separator are cut off on either
    // system.
    const struct {
        const char* executable;
        const char* ini;
    } cases[] = {
        {"C:\\Tools\\Nivo.exe", "Nivo.ini"},
        {"C:\\Tools\\tool.exe", "tool.ini"},
        {"C:\\Tools\\monitor.html", "monitor.html.ini"},
        {"/opt/nivo/nivo", "nivo.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ini, SettingsStore::iniFileName(c.executable).str()) << c.executable;
}

// Before open, a string read returns 0 and leaves the output as it was, without even copying the
// default, while an integer read still hands back its default. Writes and enumeration report 0.
TEST(SettingsStoreUnopened, ReadsDefaultsAndWritesNothing)
{
    SettingsStore store;
    EXPECT_EQ(7, store.getInt("Flags", 7));
    String text("untouched");
    EXPECT_EQ(0, store.getString("LastCheckVersion", text, ""));
    EXPECT_EQ("untouched", text.str());
    EXPECT_EQ(0, store.setInt("Flags", 1));
    EXPECT_EQ(0, store.deleteSection(kHideSection));
    EXPECT_EQ(0, store.enumerateSection(kHideSection, [](const char*, std::int32_t) { return 1; }));
}

TEST_F(IniSettings, MissingValuesReadAsDefaults)
{
    EXPECT_EQ(0, store.getInt("Flags", 0));
    EXPECT_EQ(1, store.getInt("AutoUpdate", 1));
    String version;
    // In the file form a missing string still counts as read and returns 1; the registry form
    // returns 0 for one.
    EXPECT_EQ(1, store.getString("LastCheckVersion", version, ""));
    EXPECT_TRUE(version.empty());
}

TEST_F(IniSettings, NegativeIntegersAreStoredUnsigned)
{
    ASSERT_EQ(1, store.setInt("Position_X", -5));
    // The value is written as its unsigned 32-bit pattern, 4294967296 - 5 = 4294967291, and the
    // getter turns it back into -5.
    EXPECT_NE(std::string::npos, fileText().find("Position_X=4294967291")) << fileText();
    EXPECT_NE(std::string::npos, fileText().find("[Settings]")) << fileText();
    EXPECT_EQ(-5, store.getInt("Position_X", 0));
    // Text that is no number gives the caller's default, here 3, and not 0.
    ASSERT_EQ(1, store.setString("Position_Y", "not a number"));
    EXPECT_EQ(3, store.getInt("Position_Y", 3));
}

TEST_F(IniSettings, LongTextsReadBackWhole)
{
    const std::string longText(1000, 'v');
    ASSERT_EQ(1, store.setString("LastCheckVersion", longText.c_str()));
    String text;
    EXPECT_EQ(1, store.getString("LastCheckVersion", text, ""));
    EXPECT_EQ(longText, text.str());
}

TEST_F(IniSettings, HiddenNamesWithSpecialCharactersReadBackExactly)
{
    // In a plain ini file an equals sign would end the key, a bracket could open a section, a
    // semicolon could start a comment and outer blanks would be trimmed, so these names come back
    // whole only if the store guards them.
    const std::vector<std::string> names = {"HTTP",      "a=b",       "[x]",  ";comment",
                                            "  leading", "trailing ", "100%", "quote\"d"};
    for (const auto& name : names)
        ASSERT_EQ(1, store.setInt(name.c_str(), 0, kHideSection)) << name;
    ASSERT_EQ(1, store.setInt("Flags", 6));
    EXPECT_EQ(names, hiddenNames());
    EXPECT_EQ(6, store.getInt("Flags", 0)); // no other value was disturbed
}

TEST_F(IniSettings, ManyHiddenNamesEnumerateThroughTheGrowingBuffer)
{
    std::vector<std::string> names;
    // Each name has 20 letters and hyphens plus one to three digits; with a NUL after each, the
    // 120 names take 220 + 2070 + 480 = 2770 bytes.
    for (int i = 0; i < 120; ++i)
        names.push_back("process-name-number-" + std::to_string(i));
    for (const auto& name : names)
        ASSERT_EQ(1, store.setInt(name.c_str(), 0, kHideSection));
    EXPECT_EQ(names, hiddenNames());
}

TEST_F(IniSettings, DeletingTheHideSectionEmptiesIt)
{
    ASSERT_EQ(1, store.setInt("DNS", 0, kHideSection));
    ASSERT_EQ(1, store.setInt("Flags", 2));
    ASSERT_EQ(1, store.deleteSection(kHideSection));
    EXPECT_TRUE(hiddenNames().empty());
    EXPECT_EQ(2, store.getInt("Flags", 0));
}

TEST(PortableMode, SwitchOrMarkerFile)
{
    EXPECT_TRUE(isPortableMode(1, "no-such-dir/"));
    EXPECT_FALSE(isPortableMode(0, "no-such-dir/"));

    // A marker left by an earlier run would turn the first answer around, so it is removed before
    // the check without a switch.
    deleteFile("portable.dat");
    EXPECT_FALSE(isPortableMode(0, ""));
    {
        File marker;
        ASSERT_EQ(1, marker.open("portable.dat", FileMode::WriteCreate));
    }
    EXPECT_TRUE(isPortableMode(0, "")); // an empty marker file is enough
    deleteFile("portable.dat");
}

} // namespace nivo
