/*
 * Turns the facts about a Windows version into a bit code, answers whether that version is at
 * least a requested one, and builds a readable name from a code. platformCodeOf is the base: it
 * gives the family, version and service pack bits, to which platformEditionsOf adds editions and
 * from which isAtLeastOn picks the family to compare in. These work only on the facts handed to
 * them. platformCode, isAtLeast and platformEditions read the facts anew on each call and pass
 * them on.
 */
#include "base/platform_info.h"

#include <iterator>

namespace nivo {

namespace {

using namespace platform;

constexpr std::uint32_t kPlatformWin32s = 0;
constexpr std::uint32_t kPlatformWindows = 1;
constexpr std::uint32_t kPlatformNt = 2;

// The NT versions that have a bit of their own, oldest first.
struct NtVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t bit;
    const char* name;
};
// Must stay in ascending order: isAtLeastOn walks it backwards and relies on the last hit being
// the lowest version.
constexpr NtVersion kNtVersions[] = {
    {4, 0, kNt4, "Windows NT4"},     {5, 0, kWin2000, "Windows 2000"},
    {5, 1, kWinXp, "Windows XP"},    {5, 2, kServer2003, "Windows Server 2003"},
    {6, 0, kVista, "Windows Vista"}, {6, 1, kWin7, "Windows 7"},
    {6, 2, kWin8, "Windows 8"},      {6, 3, kWin81, "Windows 8.1"},
};

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// ASCII case-insensitive equality, enough for the registry's product-type words.
bool equalsNoCase(const std::string& a, const char* b)
{
    return String(a).equalsNoCase(b);
}

// Gives -1, 0 or 1 for a version below, equal to or above the table's. The minor counts only
// between equal majors, so 5.2 against 6.0 is -1.
int compareVersion(std::uint32_t major, std::uint32_t minor, const NtVersion& version)
{
    if (major != version.major)
        return major < version.major ? -1 : 1;
    if (minor != version.minor)
        return minor < version.minor ? -1 : 1;
    return 0;
}

std::uint32_t win9xBits(const VersionFacts& facts)
{
    if (facts.major != 4)
        return kWin9x;
    // The release letter is the second character of the text: " C" with minor 0 gives OSR2, " A"
    // with minor 10 gives 98 SE. A shorter text counts as no letter.
    const char second = facts.servicePack.size() >= 2 ? facts.servicePack[1] : '\0';
    switch (facts.minor) {
    case 0:
        // OSR2 takes the place of kWin95 in the code; win9xSatisfied is what lets it still count
        // as Windows 95.
        return kWin9x | ((second == 'C' || second == 'B') ? kWin95Osr2 : kWin95);
    case 10:
        return kWin9x | (second == 'A' ? kWin98Se : kWin98);
    case 90:
        return kWin9x | kWinMe;
    default:
        return kWin9x;
    }
}

// These bits only describe the system in the code. isAtLeastOn judges the service pack from the
// text itself.
PlatformCode servicePackBits(const VersionFacts& facts)
{
    PlatformCode bits = 0;
    if (contains(facts.servicePack, "Service Pack 1"))
        bits |= kServicePack1;
    if (contains(facts.servicePack, "Service Pack 2"))
        bits |= kServicePack2;
    if (contains(facts.servicePack, "Service Pack 3"))
        bits |= kServicePack3;
    return bits;
}

// The versions of the 95/98/Me family that a running version counts as at least.
std::uint32_t win9xSatisfied(std::uint32_t running)
{
    // A running version has at most one version bit, and the result is every request it meets:
    // OSR2 meets kWin95 and kWin95Osr2 but not kWin98.
    if (running & kWinMe)
        return kWin9x | kWin95 | kWin95Osr2 | kWin98 | kWin98Se | kWinMe;
    if (running & kWin98Se)
        return kWin9x | kWin95 | kWin98 | kWin98Se;
    if (running & kWin98)
        return kWin9x | kWin95 | kWin98;
    if (running & kWin95Osr2)
        return kWin9x | kWin95 | kWin95Osr2;
    if (running & kWin95)
        return kWin9x | kWin95;
    return kWin9x;
}

// "Service Pack 2" meets a request for 1 or 2 but not for 3.
bool servicePackSatisfied(const std::string& text, int required)
{
    return (contains(text, "Service Pack 1") && required == 1) ||
           (contains(text, "Service Pack 2") && (required == 1 || required == 2)) ||
           contains(text, "Service Pack 3");
}

} // namespace

PlatformCode platformCodeOf(const VersionFacts& facts)
{
    // Invalid facts give 0, which isAtLeastOn answers with 0 and platformNameOf prints as "unknown
    // 0x0".
    if (!facts.valid)
        return 0;
    switch (facts.platformId) {
    case kPlatformNt: {
        PlatformCode code = kNt;
        // Only an exact match sets a version bit. Version 10.0 has no row here and gets none, yet
        // isAtLeastOn still ranks it above 6.3.
        for (const NtVersion& version : kNtVersions) {
            if (compareVersion(facts.major, facts.minor, version) == 0)
                code |= version.bit;
        }
        return code | servicePackBits(facts);
    }
    case kPlatformWindows:
        return win9xBits(facts);
    case kPlatformWin32s:
        return kWin32s;
    default:
        return 0;
    }
}

PlatformCode platformEditionsOf(const VersionFacts& facts)
{
    PlatformCode code = platformCodeOf(facts);
    // Editions exist for NT only; the code of another family goes back unchanged.
    if (!(code & kNt))
        return code;
    const std::uint32_t suite = facts.suiteMask;
    const auto add = [&code](bool condition, PlatformCode bit) {
        if (condition)
            code |= bit;
    };
    add(facts.fundamentalsInstalled, kFundamentals);
    add(facts.starter, kStarter);
    add(facts.serverR2, kServerR2);
    add(facts.tabletPc, kTabletPc);
    add(facts.mediaCenter, kMediaCenter);
    // At most one of these four is set, beside the general kMediaCenter bit. platformNameOf tries
    // them first, so the general suffix shows only without them.
    add(facts.mediaCenterIdentMajor == 2, kMediaCenter2004);
    add(facts.mediaCenterIdentMajor == 3, kMediaCenter2005);
    add(facts.mediaCenterIdentMajor == 4, kMediaCenter2005Ex);
    add(facts.mediaCenterIdentMajor == 5, kMediaCenterVista);
    add(facts.remoteSession, kRemoteSession);
    add(facts.peBuilder, kPeBuilder);
    add(facts.miniNt, kMiniNt);
    // Either source is enough here, while kAdvancedServer depends on the product type text alone.
    add((suite & 0x3) != 0 || equalsNoCase(facts.productTypeText, "ServerNT"), kServer);
    add(equalsNoCase(facts.productTypeText, "LanmanNT"), kAdvancedServer);
    add((suite & 0x80) != 0, kDatacenter);
    add((suite & 0x2) != 0, kEnterprise);
    add((suite & 0x40) != 0, kEmbedded);
    add((suite & 0x200) != 0, kHomeEdition);
    add((suite & 0x2000) != 0, kStorageServer);
    // Both bits matter: a mask of 0x10 sets the edition, 0x110 does not.
    add((suite & 0x10) != 0 && (suite & 0x100) == 0, kTerminalServices);
    add((suite & 0x8000) != 0, kHomeServer);
    add(facts.productType == 2, kDomainController);
    return code;
}

int isAtLeastOn(const VersionFacts& facts, std::uint32_t versionBits, int servicePack)
{
    const auto running = static_cast<std::uint32_t>(platformCodeOf(facts));
    if (running & kNt) {
        // A request containing kNt starts as met, and that stands unless a requested version at or
        // below the running one decides otherwise.
        int answer = (versionBits & kNt) ? 1 : 0;
        // From the running version downwards; the lowest requested version decides.
        for (auto i = static_cast<int>(std::size(kNtVersions)) - 1; i >= 0; --i) {
            const NtVersion& version = kNtVersions[i];
            const int order = compareVersion(facts.major, facts.minor, version);
            if (order < 0 || !(versionBits & version.bit))
                continue;
            // The service pack matters only when the versions are equal. On 6.1 with "Service Pack
            // 1", a request for kVista and kWin7 with pack 2 first gets 0 from the 6.1 row, then 1
            // from the 6.0 row, so the answer is 1.
            answer = (order > 0 || servicePack == 0 || servicePackSatisfied(facts.servicePack, servicePack))
                         ? 1
                         : 0;
        }
        return answer;
    }
    // The service pack asked for plays no part outside NT.
    if (running & kWin9x)
        return (versionBits & win9xSatisfied(running)) ? 1 : 0;
    if (running & kWin32s)
        return (versionBits & kWin32s) ? 1 : 0;
    return 0;
}

String platformNameOf(PlatformCode code)
{
    const auto low = static_cast<std::uint32_t>(code);
    String name;
    if (low & kNt) {
        for (const NtVersion& version : kNtVersions) {
            if (low & version.bit)
                name = version.name;
        }
        // Reached when the code has kNt but no version bit, as for 10.0.
        if (name.empty())
            name.format("unknown nt kernel 0x%X", low);
        // Tells whether it appended, so a chain of || stops at the first bit that is set: with
        // both kServer and kAdvancedServer only " [Server]" is added. Separate statements each add
        // their own suffix.
        const auto suffix = [&name, code](PlatformCode bit, const char* text) {
            if (code & bit) {
                name.append(text);
                return true;
            }
            return false;
        };
        suffix(kServer, " [Server]") || suffix(kAdvancedServer, " [Advanced Server]");
        suffix(kPeBuilder, " [PE Builder]") || suffix(kMiniNt, " [MiniNT]");
        suffix(kTabletPc, " [TabletPC]");
        suffix(kMediaCenter2004, " [MediaCenter 2004]") || suffix(kMediaCenter2005, " [MediaCenter 2005]") ||
            suffix(kMediaCenter2005Ex, " [MediaCenter 2005 Ex]") ||
            suffix(kMediaCenterVista, " [MediaCenter Vista]") || suffix(kMediaCenter, " [MediaCenter]");
        suffix(kDatacenter, " [Datacenter]");
        suffix(kEnterprise, " [Enterprise]");
        suffix(kEmbedded, " [Embedded]");
        suffix(kHomeEdition, " [Home Edition]");
        suffix(kStorageServer, " [Storage Server]");
        suffix(kTerminalServices, " [Terminal Services]");
        suffix(kHomeServer, " [Home Server]");
        suffix(kDomainController, " [Domain Controller]");
        suffix(kFundamentals, " [Fundamentals for Legacy PCs]");
        suffix(kRemoteSession, " [TerminalSession]");
        return name;
    }
    if (low & kWin9x) {
        static constexpr struct {
            std::uint32_t bit;
            const char* name;
        } kNames[] = {{kWin95, "Windows 95"},
                      {kWin95Osr2, "Windows 95 OSR2"},
                      {kWin98, "Windows 98"},
                      {kWin98Se, "Windows 98 SE"},
                      {kWinMe, "Windows ME"}};
        for (const auto& entry : kNames) {
            if (low & entry.bit)
                return {entry.name};
        }
        // A code with the family bit alone ends here, for example one whose major is not 4.
        name.format("unknown dos kernel 0x%X", low);
        return name;
    }
    if (low & kWin32s)
        return {"Windows 3.1"};
    name.format("unknown 0x%X", low);
    return name;
}

PlatformCode platformCode()
{
    VersionFacts facts;
    readVersionFacts(facts, false);
    return platformCodeOf(facts);
}

int isAtLeast(std::uint32_t versionBits, int servicePack)
{
    VersionFacts facts;
    readVersionFacts(facts, false);
    return isAtLeastOn(facts, versionBits, servicePack);
}

PlatformCode platformEditions()
{
    VersionFacts facts;
    // Passes true, unlike platformCode and isAtLeast, whose rules use no suite, product type or
    // media center facts.
    readVersionFacts(facts, true);
    return platformEditionsOf(facts);
}

} // namespace nivo
