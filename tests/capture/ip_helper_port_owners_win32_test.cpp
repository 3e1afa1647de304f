// Owners of local ports from IP Helper's tables (for real under Wine) and the table fetching rules
// (through fakes of the IP Helper functions).
#include "capture/ip_helper_port_owners.h"

#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nivo {

namespace {

// A loopback socket of the test. Wine finds the owner of a socket only in the processes that hold
// its descriptor, and a process gets it at its first transfer (binding, listening and connecting are
// done by the Wine server), so every socket here sends something.
class OwnSocket {
public:
    explicit OwnSocket(int type) : socket_(::socket(AF_INET, type, 0)) {}
    ~OwnSocket() { closesocket(socket_); }
    OwnSocket(const OwnSocket&) = delete;
    OwnSocket& operator=(const OwnSocket&) = delete;

    SOCKET get() const { return socket_; }
    sockaddr_in bindLoopback()
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof local;
        EXPECT_EQ(0, bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local));
        EXPECT_EQ(0, getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length));
        return local;
    }
    std::uint16_t localPort() const
    {
        sockaddr_in local{};
        int length = sizeof local;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    SOCKET socket_;
};

class WinSock : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override { WSACleanup(); }
};

// Tables of fake connections: rows of (local port, owner) in this order.
struct Row6 {
    std::vector<UCHAR> address; // 16 bytes
    std::uint16_t port;
    DWORD owner;
};

struct FakeTables {
    std::vector<std::pair<std::uint16_t, DWORD>> rows;
    std::vector<Row6> rows6; // served only by fakeExtendedTcpBothFamilies
    std::vector<DWORD> sizesAsked;
    int extendedCalls = 0;
    DWORD extendedResult = NO_ERROR; // of the call with a buffer
    int stackCalls = 0;
    BOOL stackOrder = FALSE;
    HANDLE stackHeap = nullptr;
};
FakeTables* tables = nullptr;

DWORD tableBytes()
{
    return static_cast<DWORD>(sizeof(DWORD) + tables->rows.size() * sizeof(MIB_TCPROW_OWNER_PID));
}

void fillTcp(void* buffer)
{
    auto* table = static_cast<MIB_TCPTABLE_OWNER_PID*>(buffer);
    table->dwNumEntries = static_cast<DWORD>(tables->rows.size());
    for (std::size_t i = 0; i < tables->rows.size(); ++i) {
        table->table[i] = MIB_TCPROW_OWNER_PID{};
        table->table[i].dwLocalPort = htons(tables->rows[i].first);
        table->table[i].dwOwningPid = tables->rows[i].second;
    }
}

DWORD WINAPI fakeExtendedTcp(PVOID buffer, PDWORD size, BOOL, ULONG family, ULONG tableClass, ULONG)
{
    ++tables->extendedCalls;
    tables->sizesAsked.push_back(*size);
    if (family != AF_INET || tableClass != 5)
        return ERROR_INVALID_PARAMETER;
    if (!buffer || *size < tableBytes()) {
        *size = tableBytes();
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (tables->extendedResult != NO_ERROR)
        return tables->extendedResult;
    fillTcp(buffer);
    return NO_ERROR;
}

// GetExtendedTcpTable of Vista and later: IPv4 and IPv6 tables.
DWORD WINAPI fakeExtendedTcpBothFamilies(PVOID buffer, PDWORD size, BOOL order, ULONG family,
                                         ULONG tableClass, ULONG reserved)
{
    if (family != AF_INET6)
        return fakeExtendedTcp(buffer, size, order, family, tableClass, reserved);
    const auto needed =
        static_cast<DWORD>(sizeof(DWORD) + tables->rows6.size() * sizeof(MIB_TCP6ROW_OWNER_PID));
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* table = static_cast<MIB_TCP6TABLE_OWNER_PID*>(buffer);
    table->dwNumEntries = static_cast<DWORD>(tables->rows6.size());
    for (std::size_t i = 0; i < tables->rows6.size(); ++i) {
        table->table[i] = MIB_TCP6ROW_OWNER_PID{};
        std::memcpy(table->table[i].ucLocalAddr, tables->rows6[i].address.data(), 16);
        table->table[i].dwLocalPort = htons(tables->rows6[i].port);
        table->table[i].dwOwningPid = tables->rows6[i].owner;
    }
    return NO_ERROR;
}

DWORD WINAPI fakeStackTcp(PVOID* table, BOOL order, HANDLE heap, DWORD, DWORD family)
{
    ++tables->stackCalls;
    tables->stackOrder = order;
    tables->stackHeap = heap;
    if (family != AF_INET)
        return ERROR_INVALID_PARAMETER;
    *table = HeapAlloc(heap, 0, tableBytes());
    fillTcp(*table);
    return NO_ERROR;
}

} // namespace

TEST_F(WinSock, FindsTheOwnersOfTheTestsOwnPorts)
{
    OwnSocket listener(SOCK_STREAM);
    sockaddr_in server = listener.bindLoopback();
    ASSERT_EQ(0, listen(listener.get(), 1));
    OwnSocket client(SOCK_STREAM);
    ASSERT_EQ(0, connect(client.get(), reinterpret_cast<sockaddr*>(&server), sizeof server));
    ASSERT_EQ(1, send(client.get(), "t", 1, 0));
    OwnSocket udp(SOCK_DGRAM);
    sockaddr_in self = udp.bindLoopback();
    ASSERT_EQ(1, sendto(udp.get(), "u", 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self));

    IpHelperPortOwners owners;
    const auto pid = static_cast<std::int64_t>(GetCurrentProcessId());
    EXPECT_EQ(pid, owners.findPortOwner(client.localPort(), true, IpFamily::V4));
    EXPECT_EQ(pid, owners.findPortOwner(udp.localPort(), false, IpFamily::V4));
    // A port nobody holds has no row (port 1 needs rights nobody here has).
    EXPECT_EQ(PortOwnerTable::kNoRow, owners.findPortOwner(1, true, IpFamily::V4));
    EXPECT_EQ(PortOwnerTable::kNoRow, owners.findPortOwner(1, false, IpFamily::V4));
}

TEST(IpHelperPortOwnersRules, TableBiggerByTheSpareBytesAndFirstRowWins)
{
    FakeTables fake;
    tables = &fake;
    fake.rows = {{80, 11}, {443, 22}, {80, 33}};
    IpHelperPortOwners::Functions functions;
    functions.getExtendedTcpTable = fakeExtendedTcp;
    IpHelperPortOwners owners(functions);
    EXPECT_EQ(11, owners.findPortOwner(80, true, IpFamily::V4));
    EXPECT_EQ(22, owners.findPortOwner(443, true, IpFamily::V4));
    EXPECT_EQ(PortOwnerTable::kNoRow, owners.findPortOwner(8080, true, IpFamily::V4));
    const DWORD needed = tableBytes();
    EXPECT_EQ((std::vector<DWORD>{0, needed + IpHelperPortOwners::kSpareBytes}),
              std::vector<DWORD>(fake.sizesAsked.begin(), fake.sizesAsked.begin() + 2));
    // Nothing for UDP at all: no table.
    EXPECT_EQ(PortOwnerTable::kNoTable, owners.findPortOwner(80, false, IpFamily::V4));
    tables = nullptr;
}

TEST(IpHelperPortOwnersRules, StackTableWhenTheExtendedOneFailsOrIsMissing)
{
    FakeTables fake;
    tables = &fake;
    fake.rows = {{53, 7}};
    fake.extendedResult = ERROR_NOT_SUPPORTED;
    IpHelperPortOwners::Functions functions;
    functions.getExtendedTcpTable = fakeExtendedTcp;
    functions.allocateTcpExTable = fakeStackTcp;
    IpHelperPortOwners failing(functions);
    EXPECT_EQ(7, failing.findPortOwner(53, true, IpFamily::V4));
    EXPECT_EQ(2, fake.extendedCalls);
    EXPECT_EQ(1, fake.stackCalls);
    EXPECT_TRUE(fake.stackOrder); // sorted
    EXPECT_EQ(GetProcessHeap(), fake.stackHeap);

    functions.getExtendedTcpTable = nullptr;
    IpHelperPortOwners missing(functions);
    EXPECT_EQ(PortOwnerTable::kNoRow, missing.findPortOwner(54, true, IpFamily::V4));
    EXPECT_EQ(2, fake.stackCalls);
    tables = nullptr;
}

// A socket bound to the IPv6 any-address (or an IPv4-mapped one) also carries IPv4; before Vista the
// IPv6 tables are missing and an IPv6 port is looked up among the IPv4 rows, as it always was.
TEST(IpHelperPortOwnersRules, Ipv6TablesAndDualStackSockets)
{
    FakeTables fake;
    tables = &fake;
    const std::vector<UCHAR> any(16, 0);
    std::vector<UCHAR> loopback(16, 0);
    loopback[15] = 1;
    const std::vector<UCHAR> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    fake.rows = {{22, 1}};
    fake.rows6 = {{loopback, 5000, 5}, {any, 8000, 3}, {mapped, 9000, 9}};
    IpHelperPortOwners::Functions functions;
    functions.getExtendedTcpTable = fakeExtendedTcpBothFamilies;
    IpHelperPortOwners owners(functions);
    const struct {
        std::uint32_t port;
        IpFamily family;
        std::int64_t owner;
    } cases[] = {
        {22, IpFamily::V4, 1},
        {8000, IpFamily::V4, 3},
        {9000, IpFamily::V4, 9},
        {5000, IpFamily::V4, PortOwnerTable::kNoRow},
        {8000, IpFamily::V6, 3},
        {5000, IpFamily::V6, 5},
        {22, IpFamily::V6, PortOwnerTable::kNoRow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.owner, owners.findPortOwner(c.port, true, c.family))
            << c.port << " v6 " << (c.family == IpFamily::V6);

    functions.getExtendedTcpTable = fakeExtendedTcp; // IPv4 only
    IpHelperPortOwners beforeVista(functions);
    EXPECT_EQ(1, beforeVista.findPortOwner(22, true, IpFamily::V6));
    EXPECT_EQ(PortOwnerTable::kNoRow, beforeVista.findPortOwner(8000, true, IpFamily::V4));
    tables = nullptr;
}

} // namespace nivo
