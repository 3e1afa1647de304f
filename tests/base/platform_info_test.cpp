/*
 * Checks the functions that turn version facts into a platform code, an edition set, a display
 * name and an "at least" answer. Inputs are built by hand and passed in as VersionFacts, so the
 * results do not depend on the system the tests run on. Two small builders fill the facts, each
 * test walks a table of them, and the edition test chains platformEditionsOf into platformNameOf
 * so that one string shows which bits were set. A code keeps family and version in its low 32
 * bits, with service packs and editions above them, which is why the tables mix short hex numbers
 * with named 64-bit flags.
 */
#include "base/platform_info.h"

#include <gtest/gtest.h>

namespace nivo {

namespace {

using namespace platform;

// These are the platform id values Windows itself reports for its three families, repeated here so
// that the tests need no Windows header.
constexpr std::uint32_t kIdWin32s = 0;
constexpr std::uint32_t kIdWindows = 1;
constexpr std::uint32_t kIdNt = 2;

// Sets just the version fields; suite mask, product type and the edition flags keep their defaults
// until a test fills them in. Setting valid matters: a plain VersionFacts{} stands in the tables
// for a version that could not be read, and must give code 0.
VersionFacts facts(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor,
                   const char* servicePack = "")
{
    VersionFacts result;
    result.valid = true;
    result.platformId = platformId;
    result.major = major;
    result.minor = minor;
    result.servicePack = servicePack;
    return result;
}

VersionFacts nt(std::uint32_t major, std::uint32_t minor, const char* servicePack = "")
{
    return facts(kIdNt, major, minor, servicePack);
}

} // namespace

TEST(PlatformCode, FromVersionData)
{
    // The lowest bits name the family: 0x1 for NT, 0x2 for 95/98/Me, 0x4 for Win32s. A known
    // version adds one more bit, so NT 5.1 is 0x200 | 0x1 = 0x201. Versions without a bit, such as
    // 10.0 and 3.51, leave the bare family 0x1, and an unknown platform id leaves 0. A letter in
    // the service pack text selects a different version bit instead of adding one: 4.0 is 0x12,
    // but 4.0 with " C" is 0x402. The 6.1 row writes the service pack bit as a number, which pins
    // its position in the code.
    const struct {
        VersionFacts facts;
        PlatformCode code;
    } cases[] = {
        {VersionFacts{}, 0},
        {nt(4, 0, "Service Pack 6"), 0x81},
        {nt(5, 0), 0x101},
        {nt(5, 1, "Service Pack 3"), 0x201 | kServicePack3},
        {nt(5, 2, "Service Pack 2"), 0x1001 | kServicePack2},
        {nt(6, 0, "Service Pack 1"), 0x2001 | kServicePack1},
        {nt(6, 1, "Service Pack 1"), 0x4001 | (0x2ULL << 32)},
        {nt(6, 2), 0x40001},
        {nt(6, 3), 0x80001},
        {nt(10, 0), 0x1},
        {nt(3, 51), 0x1},
        {facts(kIdWindows, 4, 0), 0x12},
        {facts(kIdWindows, 4, 0, " C"), 0x402},
        {facts(kIdWindows, 4, 0, " B"), 0x402},
        {facts(kIdWindows, 4, 0, "Service Pack 1"), 0x12}, // no service-pack bits outside NT
        {facts(kIdWindows, 4, 10), 0x22},
        {facts(kIdWindows, 4, 10, " A"), 0x802},
        {facts(kIdWindows, 4, 90), 0x42},
        {facts(kIdWindows, 4, 3), 0x2},
        {facts(kIdWindows, 5, 0), 0x2},
        {facts(kIdWin32s, 3, 10), 0x4},
        {facts(7, 1, 0), 0},
    };
    for (const auto& c : cases) {
        // The facts are streamed out because all rows share this one assertion, and the message is
        // what tells them apart.
        EXPECT_EQ(c.code, platformCodeOf(c.facts)) << c.facts.platformId << " " << c.facts.major << "."
                                                   << c.facts.minor << " '" << c.facts.servicePack << "'";
    }
}

TEST(PlatformCode, NamesByCode)
{
    // Service pack bits must not show in the name: 0x201 with kServicePack2 is still "Windows XP".
    // When the version bit is missing, the family bit picks the wording, so 0x1 gives "unknown nt
    // kernel 0x1", while 0x10 has no family bit and gives "unknown 0x10". The last row sets the
    // whole upper half to fix the suffix order and the winner of each exclusive group; there the
    // 2004 Media Center suffix wins over the other Media Center ones.
    const struct {
        PlatformCode code;
        const char* name;
    } cases[] = {
        {0x81, "Windows NT4"},
        {0x101, "Windows 2000"},
        {0x201 | kServicePack2, "Windows XP"},
        {0x1001, "Windows Server 2003"},
        {0x2001, "Windows Vista"},
        {0x4001 | kServicePack1, "Windows 7"},
        {0x40001, "Windows 8"}, // also what Windows 10 reports to a program without a manifest entry
        {0x80001, "Windows 8.1"},
        {0x1, "unknown nt kernel 0x1"},
        {0x12, "Windows 95"},
        {0x402, "Windows 95 OSR2"},
        {0x22, "Windows 98"},
        {0x802, "Windows 98 SE"},
        {0x42, "Windows ME"},
        {0x2, "unknown dos kernel 0x2"},
        {0x4, "Windows 3.1"},
        {0, "unknown 0x0"},
        {0x10, "unknown 0x10"},
        // Suffixes: one of each exclusive pair, the rest in a fixed order; Starter and R2 add none.
        {0x201 | kServer | kAdvancedServer | kPeBuilder | kMiniNt | kStarter | kServerR2,
         "Windows XP [Server] [PE Builder]"},
        {0x201 | kAdvancedServer | kMiniNt, "Windows XP [Advanced Server] [MiniNT]"},
        {0x201 | kMediaCenter | kMediaCenter2005, "Windows XP [MediaCenter 2005]"},
        {0x201 | kMediaCenter, "Windows XP [MediaCenter]"},
        {0x2001 | kMediaCenterVista, "Windows Vista [MediaCenter Vista]"},
        {0x1001 | 0xFFFFFFFF00000000ULL,
         "Windows Server 2003 [Server] [PE Builder] [TabletPC] [MediaCenter 2004] [Datacenter] [Enterprise]"
         " [Embedded] [Home Edition] [Storage Server] [Terminal Services] [Home Server] [Domain Controller]"
         " [Fundamentals for Legacy PCs] [TerminalSession]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, platformNameOf(c.code).str()) << std::hex << c.code;
}

TEST(PlatformCode, EditionsAndNames)
{
    // Builds a 5.2 system with the three inputs that decide the server suffixes: suite mask,
    // product type and product text.
    const auto server = [](std::uint32_t suite, std::uint32_t productType, const char* productText) {
        VersionFacts f = nt(5, 2, "Service Pack 1");
        f.suiteMask = suite;
        f.productType = productType;
        f.productTypeText = productText;
        return f;
    };
    VersionFacts home = nt(5, 1, "Service Pack 2");
    // Bit 0x10 alone would add [Terminal Services], as the embedded case below shows. Together
    // with 0x100 it must not, so the name expected for this system leaves that suffix out.
    home.suiteMask = 0x200 | 0x100 | 0x10; // personal, single-user terminal services
    home.productType = 1;
    home.productTypeText = "WinNT";
    home.mediaCenter = true;
    // Major number 3 selects the 2005 bit. The later case with 7 falls back to the plain Media
    // Center bit.
    home.mediaCenterIdentMajor = 3;
    home.tabletPc = true;
    home.remoteSession = true;
    home.fundamentalsInstalled = true;
    VersionFacts embedded = nt(6, 1);
    embedded.suiteMask = 0x40 | 0x10;
    embedded.starter = true;
    VersionFacts oldMediaCenter = nt(5, 1);
    oldMediaCenter.mediaCenter = true;
    oldMediaCenter.mediaCenterIdentMajor = 7; // a later release without a bit of its own
    // Suite mask, product type and the tablet flag are all filled in here, yet the expected name
    // stays "Windows 98 SE": edition bits belong to the NT family.
    VersionFacts win98 = facts(kIdWindows, 4, 10, " A");
    win98.suiteMask = 0xFFFF;
    win98.productType = 2;
    win98.tabletPc = true;

    // The server rows separate the sources of each suffix. Product type 3 alone adds nothing, as
    // the row with 0x2000 | 0x8000 and an empty text shows; [Server] needs suite bit 0x1 or the
    // text "ServerNT" in either case. "LanmanNT" gives [Advanced Server], but with 0x80 | 0x2 the
    // name says [Server] instead. Product type 2 adds [Domain Controller].
    const struct {
        VersionFacts facts;
        const char* name;
    } cases[] = {
        {server(0x2, 3, "ServerNT"), "Windows Server 2003 [Server] [Enterprise]"},
        {server(0x1, 3, ""), "Windows Server 2003 [Server]"},
        {server(0, 3, "servernt"), "Windows Server 2003 [Server]"},
        {server(0, 3, "LanmanNT"), "Windows Server 2003 [Advanced Server]"},
        {server(0x80 | 0x2, 3, "LanmanNT"), "Windows Server 2003 [Server] [Datacenter] [Enterprise]"},
        {server(0, 3, "WinNT"), "Windows Server 2003"},
        {server(0x2000 | 0x8000, 3, ""), "Windows Server 2003 [Storage Server] [Home Server]"},
        {server(0x10, 2, "LanmanNT"),
         "Windows Server 2003 [Advanced Server] [Terminal Services] [Domain Controller]"},
        {home, "Windows XP [TabletPC] [MediaCenter 2005] [Home Edition] [Fundamentals for Legacy PCs] "
               "[TerminalSession]"},
        {embedded, "Windows 7 [Embedded] [Terminal Services]"},
        {oldMediaCenter, "Windows XP [MediaCenter]"},
        {win98, "Windows 98 SE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, platformNameOf(platformEditionsOf(c.facts)).str()) << c.name;

    // Editions keep the service pack, and the plain code has no edition bits.
    EXPECT_EQ(kServicePack2, platformEditionsOf(home) & kServicePack2);
    EXPECT_EQ(0x201 | kServicePack2, platformCodeOf(home));
    // The name leaves Starter out, so the bit has to be checked directly.
    EXPECT_EQ(kStarter, platformEditionsOf(embedded) & kStarter);
}

TEST(PlatformCode, IsAtLeast)
{
    // The platform code alone cannot give these answers: 10.0 and 3.51 both have code 0x1, yet
    // 10.0 must satisfy kWinXp and 3.51 must fail kNt4, so the version numbers have to be
    // compared. The 95/98/Me rows do not follow release order either: 4.10 " A" fails kWin95Osr2
    // while 4.90 meets it.
    const struct {
        VersionFacts facts;
        // One or more version or family bits joined with |. For kWinXp | kVista with service pack
        // 2, 5.1 SP1 fails because XP is the running version and its pack is too low, while 6.0
        // passes because it is already above XP.
        std::uint32_t requested;
        // Lowest service pack accepted; 0 asks for none.
        int servicePack;
        int expected;
    } cases[] = {
        // Vista or later, as the program asks it.
        {nt(6, 0), kVista, 0, 1},
        {nt(6, 1, "Service Pack 1"), kVista, 0, 1},
        {nt(6, 2), kVista, 0, 1},
        {nt(6, 3), kVista, 0, 1},
        {nt(10, 0), kVista, 0, 1},
        {nt(6, 4), kVista, 0, 1},
        {nt(5, 2), kVista, 0, 0},
        {nt(5, 1, "Service Pack 3"), kVista, 0, 0},
        // XP or later.
        {nt(5, 1), kWinXp, 0, 1},
        {nt(5, 0), kWinXp, 0, 0},
        {nt(10, 0), kWinXp, 0, 1},
        {nt(3, 51), kNt4, 0, 0},
        // The family bit alone, and NT requests on the other families.
        {nt(3, 51), kNt, 0, 1},
        {facts(kIdWindows, 4, 90), kNt, 0, 0},
        {facts(kIdWindows, 4, 90), kWinXp, 0, 0},
        // Service-pack requirements count only on the running version itself.
        {nt(5, 1, "Service Pack 2"), kWinXp, 2, 1},
        {nt(5, 1, "Service Pack 1"), kWinXp, 2, 0},
        {nt(5, 1, "Service Pack 3"), kWinXp, 2, 1},
        {nt(5, 1, "Service Pack 2"), kWinXp, 1, 1},
        {nt(5, 1, "Service Pack 2"), kWinXp, 3, 0},
        {nt(5, 1), kWinXp, 1, 0},
        {nt(6, 0), kWinXp, 3, 1},
        // With several versions requested the lowest one at or below the running version decides.
        {nt(5, 1, "Service Pack 1"), kWinXp | kVista, 2, 0},
        {nt(6, 0), kWinXp | kVista, 2, 1},
        {nt(5, 0), kWinXp | kVista, 0, 0},
        // The 95/98/Me family.
        {facts(kIdWindows, 4, 0), kWin95, 0, 1},
        {facts(kIdWindows, 4, 0), kWin9x, 0, 1},
        {facts(kIdWindows, 4, 0), kWin95Osr2, 0, 0},
        {facts(kIdWindows, 4, 0, " C"), kWin95Osr2, 0, 1},
        {facts(kIdWindows, 4, 0, " C"), kWin98, 0, 0},
        {facts(kIdWindows, 4, 10), kWin95, 0, 1},
        {facts(kIdWindows, 4, 10), kWin98Se, 0, 0},
        {facts(kIdWindows, 4, 10, " A"), kWin98Se, 0, 1},
        {facts(kIdWindows, 4, 10, " A"), kWin95Osr2, 0, 0},
        {facts(kIdWindows, 4, 90), kWin95Osr2, 0, 1},
        {facts(kIdWindows, 4, 90), kWinMe, 0, 1},
        {facts(kIdWindows, 4, 10), kWinMe, 0, 0},
        // Win32s and an unreadable version.
        {facts(kIdWin32s, 3, 10), kWin32s, 0, 1},
        {facts(kIdWin32s, 3, 10), kWin95, 0, 0},
        {VersionFacts{}, kNt | kWin9x | kWin32s, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, isAtLeastOn(c.facts, c.requested, c.servicePack))
            << c.facts.platformId << " " << c.facts.major << "." << c.facts.minor << " '"
            << c.facts.servicePack << "' requested 0x" << std::hex << c.requested << " sp " << c.servicePack;
    }
}

} // namespace nivo
