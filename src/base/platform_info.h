#pragma once
// Which Windows the program runs on: a compact 64-bit code, version tests against it, and a readable
// name for the crash and problem reports. The rules from version data to code and name are pure
// functions over `VersionFacts`; the system layer only gathers the facts. Nothing is cached.
#include "base/string.h"

#include <cstdint>
#include <string>

namespace nivo {

// Low 32 bits: the family bit plus at most one version bit. High 32 bits: service pack and editions.
using PlatformCode = std::uint64_t;

namespace platform {
// Families and versions (low word).
inline constexpr std::uint32_t kNt = 0x1;
inline constexpr std::uint32_t kWin9x = 0x2;
inline constexpr std::uint32_t kWin32s = 0x4;
inline constexpr std::uint32_t kWin95 = 0x10;
inline constexpr std::uint32_t kWin98 = 0x20;
inline constexpr std::uint32_t kWinMe = 0x40;
inline constexpr std::uint32_t kNt4 = 0x80;
inline constexpr std::uint32_t kWin2000 = 0x100;
inline constexpr std::uint32_t kWinXp = 0x200;
inline constexpr std::uint32_t kWin95Osr2 = 0x400;
inline constexpr std::uint32_t kWin98Se = 0x800;
inline constexpr std::uint32_t kServer2003 = 0x1000;
inline constexpr std::uint32_t kVista = 0x2000;
inline constexpr std::uint32_t kWin7 = 0x4000;
inline constexpr std::uint32_t kWin8 = 0x40000;
inline constexpr std::uint32_t kWin81 = 0x80000;

// Service packs and editions (high word, already shifted).
inline constexpr PlatformCode kFundamentals = 0x1ULL << 32;
inline constexpr PlatformCode kServicePack1 = 0x2ULL << 32;
inline constexpr PlatformCode kServicePack2 = 0x4ULL << 32;
inline constexpr PlatformCode kServicePack3 = 0x8ULL << 32;
inline constexpr PlatformCode kStarter = 0x10ULL << 32;
inline constexpr PlatformCode kServerR2 = 0x20ULL << 32;
inline constexpr PlatformCode kTabletPc = 0x40ULL << 32;
inline constexpr PlatformCode kMediaCenter = 0x80ULL << 32;
inline constexpr PlatformCode kMediaCenter2004 = 0x100ULL << 32;
inline constexpr PlatformCode kMediaCenter2005 = 0x200ULL << 32;
inline constexpr PlatformCode kMediaCenter2005Ex = 0x400ULL << 32;
inline constexpr PlatformCode kMediaCenterVista = 0x800ULL << 32;
inline constexpr PlatformCode kRemoteSession = 0x1000ULL << 32;
inline constexpr PlatformCode kPeBuilder = 0x2000ULL << 32;
inline constexpr PlatformCode kMiniNt = 0x4000ULL << 32;
inline constexpr PlatformCode kServer = 0x8000ULL << 32;
inline constexpr PlatformCode kAdvancedServer = 0x10000ULL << 32;
inline constexpr PlatformCode kDatacenter = 0x80000ULL << 32;
inline constexpr PlatformCode kEnterprise = 0x100000ULL << 32;
inline constexpr PlatformCode kEmbedded = 0x200000ULL << 32;
inline constexpr PlatformCode kHomeEdition = 0x400000ULL << 32;
inline constexpr PlatformCode kStorageServer = 0x800000ULL << 32;
inline constexpr PlatformCode kTerminalServices = 0x1000000ULL << 32;
inline constexpr PlatformCode kHomeServer = 0x2000000ULL << 32;
inline constexpr PlatformCode kDomainController = 0x4000000ULL << 32;
} // namespace platform

// What the system reports about itself: the version structure, system metrics and registry values.
struct VersionFacts {
    bool valid = false; // the version query succeeded
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;      // the build number (95/98/Me keep the version in its high word)
    std::uint32_t platformId = 0; // 0 Win32s, 1 Windows 95/98/Me, 2 NT
    std::string servicePack;      // the service-pack text (" C" / " A" on the 95/98 family)

    // Edition facts; only read when editions are asked for.
    std::uint32_t suiteMask = 0;
    std::uint32_t productType = 0; // 1 workstation, 2 domain controller, 3 server
    bool starter = false;
    bool serverR2 = false;
    bool tabletPc = false;
    bool mediaCenter = false;
    bool remoteSession = false;
    bool fundamentalsInstalled = false;
    std::uint32_t mediaCenterIdentMajor = 0; // 0 when the value is missing
    bool peBuilder = false;
    bool miniNt = false;
    std::string productTypeText; // "WinNT", "ServerNT", "LanmanNT" or empty
};

// Pure rules.
PlatformCode platformCodeOf(const VersionFacts& facts);     // family, version, service pack
PlatformCode platformEditionsOf(const VersionFacts& facts); // the same plus the edition bits
int isAtLeastOn(const VersionFacts& facts, std::uint32_t versionBits, int servicePack);
String platformNameOf(PlatformCode code);

// The running system. `servicePack` 0 means no requirement, 1..3 a minimum service pack.
PlatformCode platformCode();
int isAtLeast(std::uint32_t versionBits, int servicePack = 0);
PlatformCode platformEditions();
inline String platformName(PlatformCode code)
{
    return platformNameOf(code);
}
std::uint32_t commonControlsVersion(); // major * 65536 + minor; 0 when unavailable
int isWow64(void* process = nullptr);  // 1 when a 32-bit process runs on 64-bit Windows
int isWine();                          // 1 when running under Wine

// Gathers the facts; false when the system reports no Windows version (never true on Linux).
bool readVersionFacts(VersionFacts& facts, bool withEditions);

} // namespace nivo
