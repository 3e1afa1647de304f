// The registry key owner's readers against Wine's registry.
#include "base/registry_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nivo {

// Values are written with the plain registry calls and read back through RegistryKey, so an error
// in the reader cannot be hidden by a matching one in a writer.
TEST(RegistryKeyWine, TextsOfAnyLengthAndBinaryValues)
{
    constexpr const char* kKey = "Software\\Kavrin\\NivoTests\\RegistryKey";
    HKEY created = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, kKey, &created));
    const std::string longText(300, 'x');
    // The size of a REG_SZ value counts the terminating zero, so 300 characters are stored as 301
    // bytes.
    RegSetValueExA(created, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()),
                   static_cast<DWORD>(longText.size() + 1));
    RegSetValueExA(created, "Empty", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    // The first byte is zero, so a reader that treated the data as text would stop at once.
    const BYTE address[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    RegSetValueExA(created, "Address", 0, REG_BINARY, address, sizeof address);
    RegCloseKey(created);

    const RegistryKey key(HKEY_CURRENT_USER, kKey);
    std::string text = "stale";
    EXPECT_TRUE(key.readText("Long", text));
    EXPECT_EQ(longText, text);
    EXPECT_EQ("", key.readText("Long")) << "the short reader keeps its 255-byte limit";
    // An empty value is a success that clears the long text read before; a missing one returns
    // false.
    EXPECT_TRUE(key.readText("Empty", text));
    EXPECT_EQ("", text);
    EXPECT_FALSE(key.readText("Missing", text));
    EXPECT_FALSE(key.readText("Address", text)) << "not a text";

    BYTE read[6] = {};
    EXPECT_TRUE(key.readBinary("Address", read, sizeof read));
    EXPECT_EQ(0, std::memcmp(address, read, sizeof read));
    BYTE small[4] = {};
    EXPECT_FALSE(key.readBinary("Address", small, sizeof small)) << "a value larger than the room";
    EXPECT_FALSE(key.readBinary("Missing", read, sizeof read));

    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
}

} // namespace nivo
