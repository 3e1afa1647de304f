#include "capture/ip_helper_port_owners.h"

#include <iphlpapi.h>

#include <vector>

namespace nivo {

namespace {

constexpr ULONG kTcpOwnerAll = 5;  // TCP_TABLE_OWNER_PID_ALL
constexpr ULONG kUdpOwner = 1;     // UDP_TABLE_OWNER_PID

// Both table kinds (and the older "Ex" tables of the stack, which have the same rows): the first row
// whose local port is `port` wins; the port is stored in network byte order.
template <typename Table>
std::int64_t ownerIn(const Table& table, std::uint32_t port)
{
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        if (ntohs(static_cast<u_short>(table.table[i].dwLocalPort)) == port)
            return table.table[i].dwOwningPid;
    }
    return PortOwnerTable::kNoRow;
}

std::int64_t ownerIn(const void* table, std::uint32_t port, bool isTcp)
{
    return isTcp ? ownerIn(*static_cast<const MIB_TCPTABLE_OWNER_PID*>(table), port)
                 : ownerIn(*static_cast<const MIB_UDPTABLE_OWNER_PID*>(table), port);
}

}  // namespace

void IpHelperPortOwners::bindOnce()
{
    if (bound_)
        return;
    bound_ = true;
    if (!library_.load("iphlpapi.dll"))
        return;
    functions_.getExtendedTcpTable = library_.function<Functions::GetExtendedTable>("GetExtendedTcpTable");
    functions_.getExtendedUdpTable = library_.function<Functions::GetExtendedTable>("GetExtendedUdpTable");
    functions_.allocateTcpExTable = library_.function<Functions::AllocateAndGetTable>("AllocateAndGetTcpExTableFromStack");
    functions_.allocateUdpExTable = library_.function<Functions::AllocateAndGetTable>("AllocateAndGetUdpExTableFromStack");
}

std::int64_t IpHelperPortOwners::findPortOwner(std::uint32_t port, bool isTcp)
{
    bindOnce();
    bool obtained = false;
    std::int64_t owner = fromExtendedTable(port, isTcp, obtained);
    if (!obtained)
        owner = fromStackTable(port, isTcp, obtained);
    return obtained ? owner : kNoTable;
}

std::int64_t IpHelperPortOwners::fromExtendedTable(std::uint32_t port, bool isTcp, bool& obtained)
{
    const auto get = isTcp ? functions_.getExtendedTcpTable : functions_.getExtendedUdpTable;
    const ULONG tableClass = isTcp ? kTcpOwnerAll : kUdpOwner;
    obtained = false;
    if (!get)
        return kNoTable;
    DWORD size = 0;
    if (get(nullptr, &size, FALSE, AF_INET, tableClass, 0) != ERROR_INSUFFICIENT_BUFFER)
        return kNoTable;
    // Connections come and go between the two calls; the spare bytes make room for a few more.
    size += kSpareBytes;
    std::vector<std::uint8_t> buffer(size);
    if (get(buffer.data(), &size, FALSE, AF_INET, tableClass, 0) != NO_ERROR)
        return kNoTable;
    obtained = true;
    return ownerIn(buffer.data(), port, isTcp);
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

}  // namespace nivo
