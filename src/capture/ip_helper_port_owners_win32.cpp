#include "capture/ip_helper_port_owners.h"

#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace nivo {

namespace {

constexpr ULONG kTcpOwnerAll = 5; // TCP_TABLE_OWNER_PID_ALL
constexpr ULONG kUdpOwner = 1;    // UDP_TABLE_OWNER_PID

// A socket bound to the IPv6 any-address (dual-stack) or to an IPv4-mapped address carries IPv4.
bool carriesIpv4(const UCHAR (&address)[16])
{
    static constexpr UCHAR kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr UCHAR kAny[16] = {};
    return std::memcmp(address, kMappedPrefix, sizeof kMappedPrefix) == 0 ||
           std::memcmp(address, kAny, sizeof kAny) == 0;
}

// Every table kind (and the older "Ex" tables of the stack, which have the same rows): the first row
// whose local port is `port` and that `accepts` wins; the port is stored in network byte order.
template <typename Table, typename Accepts>
std::int64_t firstOwner(const Table& table, std::uint32_t port, Accepts&& accepts)
{
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        const auto& row = table.table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && accepts(row))
            return row.dwOwningPid;
    }
    return PortOwnerTable::kNoRow;
}

std::int64_t ownerIn(const void* table, std::uint32_t port, bool isTcp)
{
    const auto any = [](const auto&) { return true; };
    return isTcp ? firstOwner(*static_cast<const MIB_TCPTABLE_OWNER_PID*>(table), port, any)
                 : firstOwner(*static_cast<const MIB_UDPTABLE_OWNER_PID*>(table), port, any);
}

std::int64_t ownerIn6(const void* table, std::uint32_t port, bool isTcp, bool dualStackOnly)
{
    const auto accepts = [dualStackOnly](const auto& row) {
        return !dualStackOnly || carriesIpv4(row.ucLocalAddr);
    };
    return isTcp ? firstOwner(*static_cast<const MIB_TCP6TABLE_OWNER_PID*>(table), port, accepts)
                 : firstOwner(*static_cast<const MIB_UDP6TABLE_OWNER_PID*>(table), port, accepts);
}

} // namespace

void IpHelperPortOwners::bindOnce()
{
    if (bound_)
        return;
    bound_ = true;
    if (!library_.load("iphlpapi.dll"))
        return;
    functions_.getExtendedTcpTable = library_.function<Functions::GetExtendedTable>("GetExtendedTcpTable");
    functions_.getExtendedUdpTable = library_.function<Functions::GetExtendedTable>("GetExtendedUdpTable");
    functions_.allocateTcpExTable =
        library_.function<Functions::AllocateAndGetTable>("AllocateAndGetTcpExTableFromStack");
    functions_.allocateUdpExTable =
        library_.function<Functions::AllocateAndGetTable>("AllocateAndGetUdpExTableFromStack");
}

std::int64_t IpHelperPortOwners::findPortOwner(std::uint32_t port, bool isTcp, IpFamily family)
{
    bindOnce();
    bool obtained = false;
    if (family == IpFamily::V6) {
        const std::int64_t owner = fromExtendedTable(port, isTcp, Rows::Ipv6, obtained);
        // Before Vista there are no IPv6 tables: the IPv4 owner of the port is the best guess there is.
        return obtained ? owner : ipv4Owner(port, isTcp);
    }
    const std::int64_t owner = ipv4Owner(port, isTcp);
    if (owner != kNoRow)
        return owner;
    const std::int64_t dualStack = fromExtendedTable(port, isTcp, Rows::DualStack, obtained);
    return obtained ? dualStack : owner;
}

std::int64_t IpHelperPortOwners::ipv4Owner(std::uint32_t port, bool isTcp)
{
    bool obtained = false;
    std::int64_t owner = fromExtendedTable(port, isTcp, Rows::Ipv4, obtained);
    if (!obtained)
        owner = fromStackTable(port, isTcp, obtained);
    return obtained ? owner : kNoTable;
}

std::int64_t IpHelperPortOwners::fromExtendedTable(std::uint32_t port, bool isTcp, Rows rows, bool& obtained)
{
    const auto get = isTcp ? functions_.getExtendedTcpTable : functions_.getExtendedUdpTable;
    const ULONG tableClass = isTcp ? kTcpOwnerAll : kUdpOwner;
    const ULONG family = rows == Rows::Ipv4 ? AF_INET : AF_INET6;
    obtained = false;
    if (!get)
        return kNoTable;
    DWORD size = 0;
    if (get(nullptr, &size, FALSE, family, tableClass, 0) != ERROR_INSUFFICIENT_BUFFER)
        return kNoTable;
    // Connections come and go between the two calls; the spare bytes make room for a few more.
    size += kSpareBytes;
    std::vector<std::uint8_t> buffer(size);
    if (get(buffer.data(), &size, FALSE, family, tableClass, 0) != NO_ERROR)
        return kNoTable;
    obtained = true;
    if (rows == Rows::Ipv4)
        return ownerIn(buffer.data(), port, isTcp);
    return ownerIn6(buffer.data(), port, isTcp, rows == Rows::DualStack);
}

std::int64_t IpHelperPortOwners::fromStackTable(std::uint32_t port, bool isTcp, bool& obtained)
{
    const auto allocate = isTcp ? functions_.allocateTcpExTable : functions_.allocateUdpExTable;
    obtained = false;
    if (!allocate)
        return kNoTable;
    void* table = nullptr;
    const HANDLE heap = GetProcessHeap();
    if (allocate(&table, TRUE, heap, 0, AF_INET) != NO_ERROR || !table)
        return kNoTable;
    obtained = true;
    const std::int64_t owner = ownerIn(table, port, isTcp);
    HeapFree(heap, 0, table);
    return owner;
}

} // namespace nivo
