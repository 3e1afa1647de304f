// The machine identity from fixed system values: byte sources, their fallbacks, check byte, text.
#include "crash/machine_id.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nivo {

namespace {

// A registry of fixed values plus the few non-registry sources.
class FakeSystem : public MachineIdSystem {
public:
    struct Key {
        // Hides the key from readers that don't ask for the 64-bit view. Numbers and binary values
        // are read without that view, so a key marked this way doesn't answer for them.
        bool view64Only = false;
        std::map<std::string, std::string> texts;
        std::map<std::string, std::vector<std::uint8_t>> binaries;
        std::map<std::string, std::uint32_t> numbers;
    };
    std::map<std::string, Key> keys;
    bool nt = true;
    bool wine = false;
    bool hasReportedVersion = false;
    unsigned reportedMajor = 0, reportedMinor = 0;
    bool hasSerial = false;
    std::uint32_t serial = 0;
    std::string wmiMac; // empty: WMI does not answer
    std::vector<std::string> wmiQueries;

    bool isNtFamily() override { return nt; }
    bool isWine() override { return wine; }
    // The three results are distinct: -1 when the key can't be opened, 0 when the key lacks the
    // value, 1 when the text was read. The other two readers follow the same scheme, and the
    // output changes only on 1.
    int readText(const char* key, const char* value, bool view64, String& text) override
    {
        const Key* found = open(key, view64);
        if (!found)
            return -1;
        const auto entry = found->texts.find(value);
        if (entry == found->texts.end())
            return 0;
        text.assign(entry->second);
        return 1;
    }
    int readBinary(const char* key, const char* value, std::uint8_t* bytes, std::size_t size) override
    {
        const Key* found = open(key, false);
        if (!found)
            return -1;
        const auto entry = found->binaries.find(value);
        // A value larger than the buffer counts as unreadable and isn't cut short. A smaller one
        // is copied, and the rest of the buffer keeps what it held.
        if (entry == found->binaries.end() || entry->second.size() > size)
            return 0;
        std::copy(entry->second.begin(), entry->second.end(), bytes);
        return 1;
    }
    int readNumber(const char* key, const char* value, std::uint32_t& number) override
    {
        const Key* found = open(key, false);
        if (!found)
            return -1;
        const auto entry = found->numbers.find(value);
        if (entry == found->numbers.end())
            return 0;
        number = entry->second;
        return 1;
    }
    bool reportedVersion(unsigned& major, unsigned& minor) override
    {
        // The outputs are written even when the result is false, so code that ignores the result
        // would pick up these numbers. The volume serial behaves the same way.
        major = reportedMajor;
        minor = reportedMinor;
        return hasReportedVersion;
    }
    bool windowsVolumeSerial(std::uint32_t& value) override
    {
        value = serial;
        return hasSerial;
    }
    bool wmiText(const char* nameSpace, const char* query, const char* property, String& text) override
    {
        // Records the query before deciding whether to answer. An empty list thus proves that WMI
        // wasn't asked at all, not merely that it stayed silent.
        wmiQueries.push_back(std::string(nameSpace) + "|" + query + "|" + property);
        if (wmiMac.empty())
            return false;
        text.assign(wmiMac);
        return true;
    }

private:
    const Key* open(const char* key, bool view64) const
    {
        const auto found = keys.find(key);
        if (found == keys.end() || (found->second.view64Only && !view64))
            return nullptr;
        return &found->second;
    }
};

constexpr const char* kNt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kWin9x = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kWga = "SOFTWARE\\Microsoft\\Windows Genuine Advantage";
constexpr const char* kRpc = "SOFTWARE\\Description\\Microsoft\\Rpc\\UuidTemporaryData";
constexpr const char* kDhcp = "System\\CurrentControlSet\\Services\\VxD\\DHCP\\DhcpInfo00";
constexpr const char* kDiskEnum = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";

// The logical unit is fixed at 0, so port, bus and target are what tell one scripted device from
// another.
std::string scsiKey(unsigned port, unsigned bus, unsigned target)
{
    return "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port) + "\\Scsi Bus " +
           std::to_string(bus) + "\\Target Id " + std::to_string(target) + "\\Logical Unit Id 0";
}

// A Windows 7 machine whose every byte has an easy value.
FakeSystem windows7()
{
    FakeSystem system;
    system.keys[kNt].texts = {{"ProductId", "AB"}, {"CurrentVersion", "6.1"}}; // 0x41 + 0x42
    system.hasSerial = true;
    system.serial = 0x12345678;                // 0x12 ^ 0x34 ^ 0x56 ^ 0x78 = 0x08
    system.keys[kWga].texts = {{"MAC", "AB"}}; // 0x41 ^ 0x42 = 0x03
    system.keys[kDiskEnum].numbers = {{"Count", 2}};
    system.keys[kDiskEnum].texts = {{"0", "a"}, {"1", "b"}}; // 0x61 + 0x62 = 0xC3
    return system;
}

} // namespace

TEST(MachineId, CheckByteAndText)
{
    const MachineId id = MachineId::fromBytes({0x10, 1, 2, 3, 4, 5, 2});
    // The text prints the bytes in pairs with the higher index first, b1 b0, b3 b2, b5 b4, b7 b6.
    // Here b0..b6 combine by XOR to 0x13, and its complement is 0xEC. That check byte comes just
    // before the purpose in the last group.
    EXPECT_EQ(0xEC, id.bytes()[7]); // the XOR of the complements of b0..b6
    EXPECT_EQ("0110-0302-0504-EC02", id.text().str());
    EXPECT_EQ("FF10-0000-0000-6F7F", MachineId::fromBytes({0x10, 0xFF, 0, 0, 0, 0, 0x7F}).text().str());
}

TEST(MachineId, PurposesDifferOnlyInTheLastGroup)
{
    FakeSystem system = windows7();
    const String report = MachineId::compute(system, kMachineIdForProblemReport).text();
    const String update = MachineId::compute(system, kMachineIdForUpdateQuery).text();
    // Read by pairs: 0x83 is the product id, 0x10 the first byte, 0x08 the volume, 0x16 the
    // version, 0xC3 the disks, 0x03 the network, 0xB0 the check byte and 0x02 the purpose. With
    // purpose 4 the check byte changes along with it, to 0xB6.
    EXPECT_EQ("8310-0816-C303-B002", report.str());
    EXPECT_EQ("8310-0816-C303-B604", update.str());
}

TEST(MachineId, ProductIdAndVersionBytes)
{
    FakeSystem system = windows7();
    // 0xFF + 0xFF + 0x03 is 0x201, of which the low byte 0x01 remains.
    system.keys[kNt].texts["ProductId"] = "\xFF\xFF\x03"; // an 8-bit sum wraps
    EXPECT_EQ(0x01, MachineId::productIdByte(system));
    system.keys[kNt].view64Only = true; // read through the 64-bit view
    EXPECT_EQ(0x01, MachineId::productIdByte(system));

    system.nt = false; // other platforms read their own key, which this machine lacks
    EXPECT_EQ(0, MachineId::productIdByte(system));
    system.keys[kWin9x].texts["ProductId"] = "A";
    EXPECT_EQ(0x41, MachineId::productIdByte(system));

    FakeSystem version = windows7();
    // The minor version goes into the high four bits and the major into the low four, so 6.1 gives
    // 0x16 and 5.1 below gives 0x15. Wine is checked before the registry and gives 1 whatever
    // version is stored there.
    EXPECT_EQ(0x16, MachineId::versionByte(version));
    version.wine = true;
    EXPECT_EQ(1, MachineId::versionByte(version));
    version.wine = false;
    // The key and the value exist, but the text holds no version number. The version reported by
    // the system then steps in, and without that the byte is 0.
    version.keys[kNt].texts["CurrentVersion"] = "unknown";
    version.hasReportedVersion = true;
    version.reportedMajor = 5;
    version.reportedMinor = 1;
    EXPECT_EQ(0x15, MachineId::versionByte(version));
    version.hasReportedVersion = false;
    EXPECT_EQ(0, MachineId::versionByte(version));

    // The serial still holds 0x12345678, so the 0 shows that the failed result was respected.
    version.hasSerial = false;
    EXPECT_EQ(0, MachineId::volumeByte(version));
}

TEST(MachineId, NetworkByteTakesTheFirstSourceThatAnswers)
{
    FakeSystem system = windows7();
    EXPECT_EQ(0x03, MachineId::networkByte(system));
    EXPECT_TRUE(system.wmiQueries.empty());

    // Each step below removes the source that answered last, so the next one has to take over. The
    // steps build on each other and can't be reordered.
    system.keys.erase(kWga);
    system.keys[kRpc].binaries["NetworkAddress"] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
    EXPECT_EQ(0x3F, MachineId::networkByte(system));

    system.keys.erase(kRpc);
    system.wmiMac = "0A"; // 0x30 ^ 0x41
    EXPECT_EQ(0x71, MachineId::networkByte(system));
    ASSERT_EQ(1u, system.wmiQueries.size());
    EXPECT_EQ("ROOT\\CIMV2|SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=true|MACAddress",
              system.wmiQueries[0]);

    system.wmiMac.clear();
    // The last resort combines the product id by XOR, 0x41 ^ 0x42 = 0x03, whereas productIdByte
    // adds the same letters and gets 0x83.
    EXPECT_EQ(0x03, MachineId::networkByte(system)); // the product id "AB"

    system.keys.erase(kNt);
    EXPECT_EQ(0, MachineId::networkByte(system));

    FakeSystem old;
    old.nt = false;
    // 0xF0 ^ 0x0F ^ 0x01 is 0xFE. Outside the NT family the address comes from this key; the MAC
    // text set below is passed over, and WMI isn't queried.
    old.keys[kDhcp].binaries["HardwareAddress"] = {0xF0, 0x0F, 0, 0, 0, 0x01};
    old.keys[kWga].texts["MAC"] = "ignored on this platform";
    EXPECT_EQ(0xFE, MachineId::networkByte(old));
    old.keys.erase(kDhcp);
    old.keys[kWin9x].texts["ProductId"] = "AB";
    EXPECT_EQ(0x03, MachineId::networkByte(old));
    EXPECT_TRUE(old.wmiQueries.empty());
}

TEST(MachineId, DiskByteFromTheDiskListElseTheScsiDevices)
{
    FakeSystem system = windows7();
    EXPECT_EQ(0xC3, MachineId::diskByte(system));
    // A count of 3 covers the names "0" to "2". The missing "0" and "2" are skipped without ending
    // the list, and "3" lies outside it, so "b" alone (0x62) remains.
    system.keys[kDiskEnum].numbers["Count"] = 3;
    system.keys[kDiskEnum].texts = {{"1", "b"}, {"3", "beyond the count"}};
    EXPECT_EQ(0x62, MachineId::diskByte(system));

    // Nothing readable in the list: the SCSI scan. Target 2 of bus 0 is missing, so target 3 is not
    // reached; a unit without an identifier adds nothing but does not end the bus.
    system.keys[kDiskEnum].texts.clear();
    system.keys[scsiKey(0, 0, 0)].texts["Identifier"] = "a";
    // The subscript alone creates the key, without any values: a unit that exists but has no
    // identifier.
    system.keys[scsiKey(0, 0, 1)];
    system.keys[scsiKey(0, 0, 3)].texts["Identifier"] = "zzzz";
    system.keys[scsiKey(0, 1, 0)].texts["Identifier"] = "b";
    // Port 9 has no buses 0 to 8 here, and ports 1 to 8 are missing altogether. The device is
    // still found, so a gap in buses or ports doesn't end the scan as a missing target ends its
    // bus. The sum is 0x61 + 0x62 + 0x01 = 0xC4.
    system.keys[scsiKey(9, 9, 0)].texts["Identifier"] = "\x01";
    system.keys[scsiKey(10, 0, 0)].texts["Identifier"] = "beyond port 9";
    EXPECT_EQ(0x61 + 0x62 + 0x01, MachineId::diskByte(system));

    // The SCSI keys are still in place, so the 0 shows that they aren't consulted outside the NT
    // family.
    system.nt = false;
    EXPECT_EQ(0, MachineId::diskByte(system));
}

} // namespace nivo
