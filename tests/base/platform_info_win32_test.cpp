// The system layer of the platform information, against what Wine reports.
#include "base/platform_info.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace nivo {

using namespace platform;

// Reads the facts once directly and once through the functions that take no facts, then requires
// both ways to agree. Apart from the Wine and product checks, expected values come from the
// reported version, so the prefix may be set to different Windows versions.
TEST(PlatformInfoWine, DescribesTheRunningSystem)
{
    VersionFacts facts;
    ASSERT_TRUE(readVersionFacts(facts, true));
    const PlatformCode code = platformCode();
    const PlatformCode editions = platformEditions();
    const String name = platformName(editions);
    std::printf("    reported %u.%u id %u '%s' suite 0x%X type %u -> 0x%llX \"%s\"\n", facts.major,
                facts.minor, facts.platformId, facts.servicePack.c_str(), facts.suiteMask, facts.productType,
                static_cast<unsigned long long>(editions), name.c_str());

    EXPECT_EQ(1, isWine());
    EXPECT_TRUE(String(facts.productTypeText).equalsNoCase("WinNT")) << facts.productTypeText;
    EXPECT_EQ(2u, facts.platformId);
    EXPECT_NE(0u, facts.build);
    EXPECT_EQ(platformCodeOf(facts), code);
    // The mask keeps the whole low half plus the bits of the code, so version bits must match
    // exactly, the service pack bit must survive, and extra edition bits above are ignored.
    EXPECT_EQ(code, editions & (code | 0xFFFFFFFFull)); // editions only add to the code
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(facts.major >= 6 ? 1 : 0, isAtLeast(kVista));
    EXPECT_EQ(facts.major > 5 || (facts.major == 5 && facts.minor >= 1) ? 1 : 0, isAtLeast(kWinXp));
}

TEST(PlatformInfoWine, EditionsFromTheRegistry)
{
    // Marks a Fundamentals, Media Center 2005 and PE Builder system in the prefix for a moment.
    const struct {
        // A row with a null value name is recognised by the presence of its key alone.
        const char* key;
        const char* value;
        DWORD type;
        const void* data;
        // Size in bytes: four for a little-endian DWORD of 1, and four for "3.0" with its
        // terminating zero.
        DWORD size;
    } marks[] = {
        {"SYSTEM\\WPA\\Fundamentals", "Installed", REG_DWORD, "\1\0\0\0", 4},
        {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Media Center", "Ident", REG_SZ, "3.0", 4},
        {"SYSTEM\\CurrentControlSet\\Control\\PE Builder", nullptr, 0, nullptr, 0},
    };
    for (const auto& mark : marks) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, mark.key, &key)) << mark.key;
        if (mark.value) {
            RegSetValueExA(key, mark.value, 0, mark.type, static_cast<const BYTE*>(mark.data), mark.size);
        }
        RegCloseKey(key);
    }
    const PlatformCode editions = platformEditions();
    // The keys go before the checks, so a failed expectation does not leave them behind, and the
    // last call below can show that the editions are read afresh and not remembered.
    for (const auto& mark : marks)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, mark.key);

    // The mask also holds kMediaCenter2004 and kMiniNt, which must stay clear: the marks may set
    // their own bits but not the neighbouring ones.
    EXPECT_EQ(kFundamentals | kMediaCenter2005 | kPeBuilder,
              editions & (kFundamentals | kMediaCenter2004 | kMediaCenter2005 | kPeBuilder | kMiniNt))
        << std::hex << editions;
    EXPECT_EQ(0u, platformEditions() & (kFundamentals | kMediaCenter2005 | kPeBuilder));
}

TEST(PlatformInfoWine, CommonControlsAndEmulation)
{
    // Major version in the upper 16 bits, minor in the lower: 5.82 would be 0x00050052.
    const std::uint32_t version = commonControlsVersion();
    std::printf("    comctl32 %u.%u\n", version >> 16, version & 0xFFFF);
    EXPECT_GE(version >> 16, 5u);
    // A 64-bit process never runs under 32-bit emulation.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(0, isWow64());
    }
}

} // namespace nivo
