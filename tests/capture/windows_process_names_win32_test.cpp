// Process image names under Wine: each of the three ways for the test's own process, and the
// growing buffer of the system-information way through a fake.
#include "capture/windows_process_names.h"

#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nivo {

namespace {

const char* kOwnImage = "nivo_tests.exe";

// Process records that fit only a buffer of at least `needed` bytes.
struct SystemInformation {
    ULONG needed = 0;
    std::vector<ULONG> sizesOffered;
};
SystemInformation* information = nullptr;

LONG WINAPI fakeQuery(ULONG informationClass, PVOID buffer, ULONG size, PULONG returned)
{
    information->sizesOffered.push_back(size);
    if (informationClass != WindowsProcessImageNames::kProcessInformation)
        return static_cast<LONG>(0xC0000003); // invalid information class
    if (size < information->needed)
        return static_cast<LONG>(0xC0000004);
    // Two records: process 4 without a name, then process 1234 "Fake.exe".
    static const wchar_t kName[] = L"Fake.exe";
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::memset(bytes, 0, size);
    auto* first = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(bytes);
    first->NextEntryOffset = 1024;
    first->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(4));
    auto* second = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(bytes + 1024);
    second->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(1234));
    std::memcpy(bytes + 2048, kName, sizeof kName);
    second->ImageName.Buffer = reinterpret_cast<PWSTR>(bytes + 2048);
    second->ImageName.Length = static_cast<USHORT>(sizeof kName - sizeof(wchar_t));
    second->ImageName.MaximumLength = sizeof kName;
    *returned = 4096;
    return 0;
}

} // namespace

TEST(WindowsProcessImageNames, OwnProcessByEachWay)
{
    WindowsProcessImageNames names;
    names.open();
    const auto self = static_cast<std::uint32_t>(GetCurrentProcessId());
    const struct {
        const char* way;
        bool (WindowsProcessImageNames::*lookup)(std::uint32_t, String&);
    } ways[] = {
        {"psapi", &WindowsProcessImageNames::nameFromModules},
        {"tool-help", &WindowsProcessImageNames::nameFromSnapshot},
        {"NtQuerySystemInformation", &WindowsProcessImageNames::nameFromSystemInformation},
    };
    for (const auto& way : ways) {
        String name;
        EXPECT_TRUE((names.*way.lookup)(self, name)) << way.way;
        EXPECT_TRUE(name.equalsNoCase(kOwnImage)) << way.way << ": " << name.c_str();
    }
    String name;
    EXPECT_TRUE(names.imageName(self, name));
    EXPECT_TRUE(name.equalsNoCase(kOwnImage)) << name.c_str();
    // Process ids are multiples of 4; this one does not exist.
    EXPECT_FALSE(names.imageName(0x7FFFFFF3, name));
    names.close();
    EXPECT_FALSE(names.imageName(self, name)); // nothing bound any more
}

TEST(WindowsProcessImageNames, SystemInformationBufferGrowsUntilTheListFits)
{
    SystemInformation fake;
    information = &fake;
    fake.needed =
        WindowsProcessImageNames::kFirstBufferSize + 2 * WindowsProcessImageNames::kBufferGrowth - 100;
    WindowsProcessImageNames::Functions functions;
    functions.querySystemInformation = fakeQuery;
    WindowsProcessImageNames names(functions);
    String name;
    ASSERT_TRUE(names.nameFromSystemInformation(1234, name));
    EXPECT_EQ("Fake.exe", name.str());
    EXPECT_EQ((std::vector<ULONG>{262144, 327680, 393216}), fake.sizesOffered);
    EXPECT_FALSE(names.nameFromSystemInformation(4, name)); // a record without an image name
    EXPECT_FALSE(names.nameFromSystemInformation(99, name));
    information = nullptr;
}

} // namespace nivo
