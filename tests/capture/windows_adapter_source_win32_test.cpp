// The adapter sources of Windows against what Wine's IP Helper and SNMP agent report.
#include "capture/windows_adapter_source.h"

#include "base/registry_key.h"

#include <windows.h>
// after windows.h, which it needs
#include <winsvc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace nivo {

namespace {

// Runs a size-then-fill table query: get receives a buffer, a size pointer and the order flag, and
// the filled bytes come back for the caller to cast. A failed second call is recorded but does not
// stop the test. The buffer starts zeroed, so if the call wrote nothing, it reads as a table with
// no rows.
template <typename Get> std::vector<std::uint8_t> fetch(Get get)
{
    // With no buffer and size 0 the call only reports the bytes it needs, so its error result is
    // ignored.
    ULONG size = 0;
    get(nullptr, &size, FALSE);
    // The 1000 spare bytes let the second call succeed even if the table gains rows between the
    // two calls.
    std::vector<std::uint8_t> buffer(size + 1000);
    size = static_cast<ULONG>(buffer.size());
    // FALSE asks for the system's own row order, not a sorted one; the interface-table test
    // compares rows by position and depends on it.
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), get(buffer.data(), &size, FALSE));
    return buffer;
}

std::vector<std::uint8_t> ifTable()
{
    return fetch([](void* table, PULONG size, BOOL order) {
        return GetIfTable(static_cast<MIB_IFTABLE*>(table), size, order);
    });
}

std::vector<std::uint8_t> ipAddrTable()
{
    return fetch([](void* table, PULONG size, BOOL order) {
        return GetIpAddrTable(static_cast<MIB_IPADDRTABLE*>(table), size, order);
    });
}

// The tables hold addresses in network byte order, as s_addr does, so no swap is needed. inet_ntoa
// reuses its static buffer, and returning a std::string copies the text before the next call
// overwrites it.
std::string dotted(DWORD address)
{
    in_addr in;
    in.s_addr = address;
    return inet_ntoa(in);
}

// The system's IPv4 addresses of one interface index, from the address table.
std::set<std::string> systemAddresses(DWORD interfaceIndex)
{
    const auto buffer = ipAddrTable();
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    std::set<std::string> addresses;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        // Rows with address 0 stand for an interface without an address and are left out, so such
        // an interface gives an empty set.
        if (table->table[i].dwIndex == interfaceIndex && table->table[i].dwAddr != 0)
            addresses.insert(dotted(table->table[i].dwAddr));
    }
    return addresses;
}

// Asks for address 0, 1, 2 and so on until the inventory answers false, and returns a set so that
// order does not matter in comparisons.
std::set<std::string> inventoryAddresses(AdapterInventory& inventory, const AdapterEntry& entry)
{
    std::set<std::string> addresses;
    String address;
    std::uint32_t n = 0;
    // The bound of 64 ends the loop if false never comes; n is then 64 and the check below fails.
    for (; inventory.getIpv4Address(entry, n, address) && n < 64; ++n)
        addresses.insert(address.str());
    EXPECT_LT(n, 64u) << "getIpv4Address never answers false";
    return addresses;
}

// The pointers refer to the inventory's own entries, so they must not be used after it is cleared
// or enumerated again.
std::vector<AdapterEntry*> inOrder(AdapterInventory& inventory)
{
    std::vector<AdapterEntry*> entries;
    inventory.entries().forEach([&](AdapterEntry& entry) { entries.push_back(&entry); });
    return entries;
}

// Wine's network driver (the NDIS service) writes the "NetworkCards" keys, which live only in memory,
// when it loads, a moment after a Wine session starts, and this test may be among the session's first
// programs: read before then, the keys are missing, or appear between the source's reading and the
// test's. Waits until the service runs (at once where there is no such service).
bool networkDriverLoaded()
{
    // Closes the handle on every return path. The service handle is declared after the manager's
    // and so closes first.
    struct ServiceHandle {
        SC_HANDLE handle;
        ~ServiceHandle()
        {
            if (handle)
                CloseServiceHandle(handle);
        }
    };
    const ServiceHandle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
    const ServiceHandle ndis{manager.handle ? OpenServiceA(manager.handle, "NDIS", SERVICE_QUERY_STATUS)
                                            : nullptr};
    if (!ndis.handle)
        return true;
    // 300 rounds of 100 ms give the 30 s that the caller's failure message names.
    for (int i = 0; i < 300; ++i) {
        SERVICE_STATUS status{};
        // A failed status query also ends the wait with true, since more polling would tell
        // nothing.
        if (!QueryServiceStatus(ndis.handle, &status) || status.dwCurrentState == SERVICE_RUNNING)
            return true;
        Sleep(100);
    }
    return false;
}

// Takes the place of GetAdaptersInfo and answers as a system without adapters does, which pushes
// the source on to the interface table.
DWORD WINAPI noAdapterRecords(PIP_ADAPTER_INFO, PULONG size)
{
    *size = 0;
    return ERROR_NO_DATA;
}

// A registry value that exists only for the test.
class ScopedRegistryText {
public:
    ScopedRegistryText(const std::string& path, const char* name, const char* text) : path_(path)
    {
        RegistryKey key;
        // True only if both the key and its value were written. The length includes the
        // terminating zero, which REG_SZ data must carry.
        created_ = key.create(HKEY_LOCAL_MACHINE, path.c_str()) &&
                   RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                  static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
    }
    ~ScopedRegistryText()
    {
        // Removes the key and the parent the test made for it.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
        // RegDeleteKeyA refuses a key that still has subkeys, so the child goes first. For a path
        // ending in "X\Connection" the parent ending in "X" goes next, and it stays if anything
        // else lives under it.
        const std::size_t parent = path_.rfind('\\');
        if (path_.compare(parent + 1, std::string::npos, "Connection") == 0)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.substr(0, parent).c_str());
    }
    ScopedRegistryText(const ScopedRegistryText&) = delete;
    ScopedRegistryText& operator=(const ScopedRegistryText&) = delete;
    bool created() const { return created_; }

private:
    std::string path_;
    bool created_ = false;
};

// Members are declared in order of dependence: the agent uses the binding, the source uses the
// agent and ipHelper, and the inventory uses the source. Tests fill ipHelper after the source is
// built and rely on the source seeing the change.
class WindowsAdapterSourceTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a binding that did
    // not start.
    void SetUp() override { ASSERT_EQ(1, binding.start()); }
    void TearDown() override
    {
        // The inventory is emptied while the binding that its source works through is still
        // started.
        inventory.clear();
        binding.stop();
    }

    NetworkBinding binding;
    InetMibAgent agent{binding.snmp()};
    // What a test puts in here selects the way the source takes: all functions, a chosen few, or
    // none for SNMP.
    IpHelperFunctions ipHelper;
    WindowsAdapterSource source{ipHelper, agent};
    AdapterInventory inventory{&source};
};

} // namespace

TEST_F(WindowsAdapterSourceTest, AdapterRecordsInReverseWithTheSystemsAddresses)
{
    ipHelper = binding.ipHelper();
    ASSERT_TRUE(inventory.enumerate());
    ULONG size = 0;
    GetAdaptersInfo(nullptr, &size);
    std::vector<std::uint8_t> buffer(size);
    ASSERT_EQ(static_cast<DWORD>(NO_ERROR),
              GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size));
    std::vector<const IP_ADAPTER_INFO*> records;
    for (auto* record = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); record;
         record = record->Next)
        records.push_back(record);
    // The inventory lists adapters last to first: records A, B, C must appear as C, B, A.
    std::reverse(records.begin(), records.end());

    const auto entries = inOrder(inventory);
    ASSERT_EQ(records.size(), entries.size());
    ASSERT_FALSE(entries.empty()) << "Wine reports no adapter";
    // Two empty address sets compare equal, so this flag makes sure at least one real address was
    // compared.
    bool anyAddress = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const AdapterEntry& entry = *entries[i];
        EXPECT_EQ(records[i]->AdapterName, entry.adapterName.str());
        EXPECT_EQ(records[i]->Description, entry.description.str());
        EXPECT_EQ(records[i]->Index, entry.adapterIndex);
        EXPECT_EQ(entry.description, entry.connectionName); // Wine keeps no connection names
        // Only six-byte hardware addresses are compared; adapters with another length are passed
        // over.
        if (records[i]->AddressLength == 6) {
            EXPECT_EQ(0, std::memcmp(records[i]->Address, entry.mac.data(), 6));
        }
        const auto addresses = inventoryAddresses(inventory, entry);
        EXPECT_EQ(systemAddresses(entry.adapterIndex), addresses) << entry.description.c_str();
        anyAddress = anyAddress || !addresses.empty();
        String address;
        String mask;
        // One past the last index must be refused: with two addresses, 0 and 1 are valid and 2
        // answers false.
        EXPECT_FALSE(
            source.getIpv4Address(entry, static_cast<std::uint32_t>(addresses.size()), address, mask));
    }
    EXPECT_TRUE(anyAddress) << "no adapter with an IPv4 address";
}

TEST_F(WindowsAdapterSourceTest, ConnectionNameFromTheRegistry)
{
    ipHelper = binding.ipHelper();
    ASSERT_TRUE(inventory.enumerate());
    ASSERT_NE(nullptr, inventory.entries().first());
    // Kept as a String of its own, because the entry belongs to an inventory that is enumerated
    // again below.
    const String adapterName = inventory.entries().first()->adapterName;
    char path[512];
    // The key constant is a printf format that takes the adapter name.
    std::snprintf(path, sizeof path, WindowsAdapterSource::kConnectionKey, adapterName.c_str());
    ScopedRegistryText name(path, "Name", "本地连接 2");
    ASSERT_TRUE(name.created());
    // The value was written after the first enumeration, so a second one is needed to pick it up.
    ASSERT_TRUE(inventory.enumerate());
    int named = 0;
    inventory.entries().forEach([&](const AdapterEntry& entry) {
        if (entry.adapterName == adapterName) {
            EXPECT_EQ("本地连接 2", entry.connectionName.str());
            ++named;
        } else {
            EXPECT_EQ(entry.description, entry.connectionName);
        }
    });
    // Without this count the test would pass even if no entry matched the name.
    EXPECT_EQ(1, named);
}

TEST_F(WindowsAdapterSourceTest, InterfaceTableWhenTheAdapterRecordsAreEmpty)
{
    ASSERT_TRUE(networkDriverLoaded()) << "the NDIS service did not start within 30 s";
    ipHelper.getAdaptersInfo = noAdapterRecords;
    ipHelper.getIfTable = binding.ipHelper().getIfTable;
    ipHelper.getIpAddrTable = binding.ipHelper().getIpAddrTable;

    ASSERT_TRUE(inventory.enumerate());
    const auto buffer = ifTable();
    const auto* table = reinterpret_cast<const MIB_IFTABLE*>(buffer.data());
    const auto entries = inOrder(inventory);
    ASSERT_EQ(table->dwNumEntries, entries.size());
    int cardNames = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries run against the table: with three rows, entry 0 is row 2 and entry 2 is row 0.
        const MIB_IFROW& row = table->table[table->dwNumEntries - 1 - i];
        const AdapterEntry& entry = *entries[i];
        // On this path adapterIndex holds the row number, while interfaceRow holds the system's
        // interface index.
        EXPECT_EQ(table->dwNumEntries - 1 - i, entry.adapterIndex);
        EXPECT_EQ(static_cast<std::int32_t>(row.dwIndex), entry.interfaceRow);
        EXPECT_EQ(reinterpret_cast<const char*>(row.bDescr), entry.description.str());
        EXPECT_TRUE(entry.adapterName.empty());
        // Wine keeps descriptions under "NetworkCards" by interface index, from 1; the row number
        // finds them, and row 0 falls back to the description.
        char cardPath[256];
        std::snprintf(cardPath, sizeof cardPath, WindowsAdapterSource::kNetworkCardKey, entry.adapterIndex);
        const std::string card = RegistryKey(HKEY_LOCAL_MACHINE, cardPath).readText("Description");
        EXPECT_EQ(card.empty() ? entry.description.str() : card, entry.connectionName.str());
        cardNames += card.empty() ? 0 : 1;
        EXPECT_EQ(systemAddresses(row.dwIndex), inventoryAddresses(inventory, entry))
            << entry.description.c_str();
    }
    // Shows that some names really came from the registry and not all from the fallback.
    EXPECT_GT(cardNames, 0);
}

// Wine implements the MIB-II agent, so the SNMP source runs against real tables here.
TEST_F(WindowsAdapterSourceTest, SnmpAgentWhenIpHelperHasNoAdapterRecords)
{
    // ipHelper is left as constructed, so the source has only the agent to ask.
    ASSERT_TRUE(binding.snmp().complete());
    ASSERT_TRUE(inventory.enumerate());
    const auto interfaces = ifTable();
    const auto* table = reinterpret_cast<const MIB_IFTABLE*>(interfaces.data());
    ASSERT_EQ(table->dwNumEntries, inventory.entries().count());
    // Descriptions are matched as a set, so this test does not depend on the agent's order.
    std::set<std::string> descriptions;
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        descriptions.insert(reinterpret_cast<const char*>(table->table[i].bDescr));

    bool loopback = false;
    for (const AdapterEntry* entry : inOrder(inventory)) {
        EXPECT_EQ(1u, descriptions.count(entry->description.str())) << entry->description.c_str();
        EXPECT_EQ(entry->description, entry->connectionName);
        String address;
        String mask;
        EXPECT_FALSE(source.getIpv4Address(*entry, 1, address, mask)); // only the first is known
        // An interface without an address is allowed; the loopback check at the end proves that
        // not all were skipped.
        if (!source.getIpv4Address(*entry, 0, address, mask))
            continue;
        // The address must be one the system gives to the interface of that description.
        bool agrees = false;
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            if (entry->description.equals(reinterpret_cast<const char*>(table->table[i].bDescr)))
                agrees = systemAddresses(table->table[i].dwIndex).count(address.str()) == 1;
        }
        EXPECT_TRUE(agrees) << entry->description.c_str() << " " << address.c_str();
        loopback = loopback || address.equals("127.0.0.1");
        if (address.equals("127.0.0.1")) {
            EXPECT_EQ("255.0.0.0", mask.str());
        }
    }
    EXPECT_TRUE(loopback);
}

} // namespace nivo
