// The registry form of the settings, against Wine's registry.
#include "settings/settings_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

// A key of the tests' own, because the fixture deletes the whole tree below it before and after
// each test.
constexpr const char* kTestKey = "Software\\Kavrin\\NivoTests";

// Looks with the registry functions themselves, not through the store. Any failure to open counts
// as absent, and an opened handle is closed at once.
bool keyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class RegistrySettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The result is ignored, since on a first run there is no tree to delete.
        RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
        ASSERT_EQ(1, store.open(SettingsMode::Registry, kTestKey, "Nivo.exe"));
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey); }

    SettingsStore store;
};

} // namespace

TEST_F(RegistrySettingsTest, DefaultSectionIsTheKeyItself)
{
    // Nothing is stored yet, so the default comes back.
    EXPECT_EQ(1, store.getInt("AutoUpdate", 1));
    ASSERT_EQ(1, store.setInt("Flags", 5));
    ASSERT_EQ(1, store.setInt("Position_X", -5));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key));
    DWORD value = 0;
    // The size goes in as the room in the buffer and comes out as the bytes of data, so it must be
    // set before the query.
    DWORD size = sizeof value;
    DWORD type = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(key, "Flags", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    RegCloseKey(key);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(5u, value);
    // The file form writes a [Settings] section; here the values lie directly in the key, and no
    // subkey of that name may appear.
    EXPECT_FALSE(keyExists(std::string(kTestKey) + "\\Settings"));
    EXPECT_EQ(-5, store.getInt("Position_X", 0));
}

TEST_F(RegistrySettingsTest, StringsRoundTripAtAnyLength)
{
    const std::string longText(700, 'x');
    ASSERT_EQ(1, store.setString("LastCheckVersion", longText.c_str()));
    String text;
    EXPECT_EQ(1, store.getString("LastCheckVersion", text, ""));
    EXPECT_EQ(longText, text.str());
    // A missing string returns 0 and yet fills the output with the default, unlike a store that
    // was not opened, which leaves the output alone.
    String missing;
    EXPECT_EQ(0, store.getString("Absent", missing, "fallback"));
    EXPECT_EQ("fallback", missing.str());
}

TEST_F(RegistrySettingsTest, HideIsASubkeyAndDeletesDepthFirst)
{
    ASSERT_EQ(1, store.setInt("a=b;[c]", 0, kHideSection));
    ASSERT_EQ(1, store.setInt("HTTP", 0, kHideSection));
    // The nested subkey makes the deletion go depth first, as the registry's plain key deletion
    // refuses a key that still has subkeys. Its value x belongs to another key and must not turn
    // up in the list below.
    ASSERT_EQ(1, store.setInt("x", 1, "Hide\\Nested"));
    // A value with more than four bytes of data is not one of ours and is skipped.
    ASSERT_EQ(1, store.setString("LongData", "more than four bytes", kHideSection));
    std::vector<std::string> names;
    store.enumerateSection(kHideSection, [&](const char* name, std::int32_t) {
        names.emplace_back(name);
        return 1;
    });
    EXPECT_EQ((std::vector<std::string>{"a=b;[c]", "HTTP"}), names);
    EXPECT_TRUE(keyExists(std::string(kTestKey) + "\\Hide"));
    ASSERT_EQ(1, store.deleteSection(kHideSection));
    EXPECT_FALSE(keyExists(std::string(kTestKey) + "\\Hide"));
    // Deleting the section stops at the subkey, so the settings in the parent key survive.
    EXPECT_TRUE(keyExists(kTestKey));
}

} // namespace nivo
