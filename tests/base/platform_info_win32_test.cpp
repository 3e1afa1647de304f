// The system layer of the platform information, against what Wine reports.
#include "base/platform_info.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace nivo {

using namespace platform;

TEST(PlatformInfoWine, DescribesTheRunningSystem)
{
    VersionFacts facts;
    ASSERT_TRUE(readVersionFacts(facts, true));
    const PlatformCode code = platformCode();
    const PlatformCode editions = platformEditions();
    const String name = platformName(editions);
    std::printf("    reported %u.%u id %u '%s' suite 0x%X type %u -> 0x%llX \"%s\"\n", facts.major, facts.minor,
                facts.platformId, facts.servicePack.c_str(), facts.suiteMask, facts.productType,
                static_cast<unsigned long long>(editions), name.c_str());

    EXPECT_EQ(1, isWine());
    EXPECT_EQ(2u, facts.platformId);
    EXPECT_EQ(platformCodeOf(facts), code);
    EXPECT_EQ(code, editions & (code | 0xFFFFFFFFull));  // editions only add to the code
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(facts.major >= 6 ? 1 : 0, isAtLeast(kVista));
    EXPECT_EQ(facts.major > 5 || (facts.major == 5 && facts.minor >= 1) ? 1 : 0, isAtLeast(kWinXp));
}

TEST(PlatformInfoWine, CommonControlsAndEmulation)
{
    const std::uint32_t version = commonControlsVersion();
    std::printf("    comctl32 %u.%u\n", version >> 16, version & 0xFFFF);
    EXPECT_GE(version >> 16, 5u);
    // A 64-bit process never runs under 32-bit emulation.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(0, isWow64());
    }
}

}  // namespace nivo
