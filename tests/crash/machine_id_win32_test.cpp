// The machine identity and its WMI source against Wine's system.
#include "crash/machine_id.h"
#include "crash/wmi_query_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

} // namespace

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
