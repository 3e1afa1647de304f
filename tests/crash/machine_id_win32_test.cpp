// The machine identity and its WMI source against Wine's system.
#include "crash/machine_id.h"
#include "crash/wmi_query_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

// WMI initialises COM for its thread as multithreaded; a thread of its own keeps the test's thread free.
bool wmiText(const char* query, const char* property, std::string& text)
{
    bool found = false;
    std::thread worker([&] {
        String value;
        found = WmiQuery::firstText("ROOT\\CIMV2", query, property, value);
        text = value.str();
    });
    worker.join();
    return found;
}

// Values under HKEY_LOCAL_MACHINE that Wine's registry lacks, written for one test. Whatever part of a
// key's path did not exist is removed again.
class LocalMachineValues {
public:
    LocalMachineValues() = default;
    ~LocalMachineValues()
    {
        for (auto key = created_.rbegin(); key != created_.rend(); ++key)
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, key->c_str());
    }
    LocalMachineValues(const LocalMachineValues&) = delete;
    LocalMachineValues& operator=(const LocalMachineValues&) = delete;

    bool set(const std::string& key, const char* name, DWORD type, const void* data, DWORD size)
    {
        noteMissingPart(key);
        HKEY handle = nullptr;
        // Volatile, since HARDWARE takes no other children; the keys go with the test anyway.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE,
                            nullptr, &handle, nullptr) != ERROR_SUCCESS)
            return false;
        const bool written =
            RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
        RegCloseKey(handle);
        return written;
    }
    bool text(const std::string& key, const char* name, const std::string& value)
    {
        return set(key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
    }
    void removeAll()
    {
        for (auto key = created_.rbegin(); key != created_.rend(); ++key)
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, key->c_str());
        created_.clear();
    }

private:
    void noteMissingPart(const std::string& key)
    {
        for (std::size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
            const std::string part = key.substr(0, end);
            HKEY handle = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, part.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
                created_.push_back(part);
                return;
            }
            RegCloseKey(handle);
            if (end == std::string::npos)
                return;
        }
    }

    std::vector<std::string> created_;
};

} // namespace

// The registry sources that Wine does not fill, through the real registry functions: the network
// byte's two registry sources before WMI, and the disk byte's two lists.
TEST(MachineIdWindows, RegistrySourcesOfTheNtFamily)
{
    const auto system = makeMachineIdSystem();
    const std::uint8_t scsiBefore = MachineId::diskByte(*system); // Wine has no disk list
    LocalMachineValues values;

    ASSERT_TRUE(values.text("SOFTWARE\\Microsoft\\Windows Genuine Advantage", "MAC", "AB"));
    EXPECT_EQ(0x41 ^ 0x42, MachineId::networkByte(*system));
    values.removeAll();
    const std::uint8_t address[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
    ASSERT_TRUE(values.set("SOFTWARE\\Description\\Microsoft\\Rpc\\UuidTemporaryData", "NetworkAddress",
                           REG_BINARY, address, sizeof address));
    EXPECT_EQ(0x3F, MachineId::networkByte(*system));
    values.removeAll();

    const std::string diskList = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
    const DWORD count = 2;
    ASSERT_TRUE(values.set(diskList, "Count", REG_DWORD, &count, sizeof count));
    ASSERT_TRUE(values.text(diskList, "0", "a"));
    ASSERT_TRUE(values.text(diskList, "1", "b"));
    EXPECT_EQ(0x61 + 0x62, MachineId::diskByte(*system));
    values.removeAll();

    // No disk list: the SCSI units' identifiers.
    ASSERT_TRUE(
        values.text("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 7\\Scsi Bus 0\\Target Id 0\\Logical Unit Id 0",
                    "Identifier", "ab"));
    EXPECT_EQ(static_cast<std::uint8_t>(scsiBefore + 0x61 + 0x62), MachineId::diskByte(*system));
}

TEST(MachineIdWindows, IdentityOfThisMachine)
{
    String report;
    String update;
    machineIdText(report, kMachineIdForProblemReport);
    machineIdText(update, kMachineIdForUpdateQuery);
    ASSERT_EQ(19u, report.length()) << report.c_str();
    EXPECT_EQ("10", report.str().substr(2, 2));
    EXPECT_EQ("01", report.str().substr(7, 2)) << "the version byte is 1 under Wine";
    EXPECT_EQ(report.str().substr(0, 15), update.str().substr(0, 15));
    EXPECT_EQ("02", report.str().substr(17, 2));
    EXPECT_EQ("04", update.str().substr(17, 2));
    String again;
    machineIdText(again, kMachineIdForProblemReport);
    EXPECT_EQ(report.str(), again.str());
}

TEST(MachineIdWindows, WmiPropertyTypes)
{
    std::string text;
    ASSERT_TRUE(wmiText("SELECT * FROM Win32_OperatingSystem", "Caption", text));
    EXPECT_NE(std::string::npos, text.find("Windows")) << text;

    ASSERT_TRUE(wmiText("SELECT * FROM Win32_ComputerSystem", "NumberOfProcessors", text));
    EXPECT_GE(std::stoi(text), 1) << text;

    ASSERT_TRUE(
        wmiText("SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=true", "IPEnabled", text));
    EXPECT_EQ("TRUE", text);

    // Wine leaves the address list empty (VT_NULL), which is no text.
    EXPECT_FALSE(
        wmiText("SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=true", "IPAddress", text));
    ASSERT_TRUE(
        wmiText("SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=true", "MACAddress", text));
    EXPECT_EQ(17u, text.size()) << text;

    EXPECT_FALSE(wmiText("SELECT * FROM Win32_OperatingSystem", "NoSuchProperty", text));
    EXPECT_FALSE(wmiText("SELECT * FROM Win32_NoSuchClass", "Caption", text));
}

} // namespace nivo
