#pragma once
// The owner process of a local port from IP Helper's connection tables (Windows only): the IPv4 tables
// and, where the extended tables serve AF_INET6 (Vista and later), the IPv6 ones.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include "base/dynamic_library.h"
#include "capture/service_namer.h"

namespace nivo {

class IpHelperPortOwners final : public PortOwnerTable {
public:
    struct Functions {
        // GetExtendedTcpTable / GetExtendedUdpTable (Windows XP SP2 and later).
        using GetExtendedTable = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, ULONG, ULONG);
        // AllocateAndGetTcpExTableFromStack / …Udp… (Windows XP only): the table from a heap.
        using AllocateAndGetTable = DWORD(WINAPI*)(PVOID*, BOOL, HANDLE, DWORD, DWORD);

        GetExtendedTable getExtendedTcpTable = nullptr;
        GetExtendedTable getExtendedUdpTable = nullptr;
        AllocateAndGetTable allocateTcpExTable = nullptr;
        AllocateAndGetTable allocateUdpExTable = nullptr;
    };
    static constexpr DWORD kSpareBytes = 1000;

    IpHelperPortOwners() = default;
    explicit IpHelperPortOwners(const Functions& functions) : functions_(functions), bound_(true) {}

    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) override;

private:
    enum class Rows { Ipv4, Ipv6, DualStack }; // which rows of which table answer
    void bindOnce();
    std::int64_t ipv4Owner(std::uint32_t port, bool isTcp);
    std::int64_t fromExtendedTable(std::uint32_t port, bool isTcp, Rows rows, bool& obtained);
    std::int64_t fromStackTable(std::uint32_t port, bool isTcp, bool& obtained);

    DynamicLibrary library_;
    Functions functions_;
    bool bound_ = false;
};

} // namespace nivo
