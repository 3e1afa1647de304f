#pragma once
// The owner process of a local IPv4 port from IP Helper's connection tables (Windows only).
#include <winsock2.h>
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

    std::int64_t findPortOwner(std::uint32_t port, bool isTcp) override;

private:
    void bindOnce();
    std::int64_t fromExtendedTable(std::uint32_t port, bool isTcp, bool& obtained);
    std::int64_t fromStackTable(std::uint32_t port, bool isTcp, bool& obtained);

    DynamicLibrary library_;
    Functions functions_;
    bool bound_ = false;
};

}  // namespace nivo
