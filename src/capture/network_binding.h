#pragma once
// The network platform binding (Windows only): the IP Helper, Network Monitor and SNMP functions of
// the adapter inventory and the frame backend, looked up by name, and the name resolution of Windows
// Sockets. The capture manager starts it first and stops it last; a missing library or function
// disables only what needs it.
#include "capture/sockets_binding.h"

#include <iphlpapi.h>
#include <snmp.h>

#include "base/dynamic_library.h"
#include "capture/net_mon_capture.h"

namespace nivo {

struct IpHelperFunctions {
    using GetAdaptersInfo = DWORD(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
    using GetIfTable = DWORD(WINAPI*)(PMIB_IFTABLE, PULONG, BOOL);
    using GetIpAddrTable = DWORD(WINAPI*)(PMIB_IPADDRTABLE, PULONG, BOOL);

    GetAdaptersInfo getAdaptersInfo = nullptr;
    GetIfTable getIfTable = nullptr;
    GetIpAddrTable getIpAddrTable = nullptr;
};

// The local MIB-II extension agent (inetmib1.dll) and the helpers of snmpapi.dll whose memory the
// agent's answers live in.
struct SnmpFunctions {
    using ExtensionInit = BOOL(WINAPI*)(DWORD, HANDLE*, AsnObjectIdentifier*);
    using ExtensionQuery = BOOL(WINAPI*)(BYTE, SnmpVarBindList*, AsnInteger32*, AsnInteger32*);
    using OidToText = LPSTR(WINAPI*)(AsnObjectIdentifier*);
    using MemoryAlloc = LPVOID(WINAPI*)(UINT);
    using VarBindFree = VOID(WINAPI*)(SnmpVarBind*);

    ExtensionInit extensionInit = nullptr;
    ExtensionQuery extensionQuery = nullptr;
    OidToText oidToText = nullptr;
    MemoryAlloc memoryAlloc = nullptr;
    VarBindFree varBindFree = nullptr;

    bool complete() const { return extensionInit && extensionQuery && oidToText && memoryAlloc && varBindFree; }
};

class NetworkBinding {
public:
    NetworkBinding() = default;
    ~NetworkBinding() { stop(); }
    NetworkBinding(const NetworkBinding&) = delete;
    NetworkBinding& operator=(const NetworkBinding&) = delete;

    int start();  // 1 when the name resolution started; the libraries are bound as far as present
    void stop();  // forgets every function, releases the libraries, WSACleanup

    const IpHelperFunctions& ipHelper() const { return ipHelper_; }
    const NetMonFunctions& netMon() const { return netMon_; }
    const SnmpFunctions& snmp() const { return snmp_; }
    const NameResolution& names() const { return sockets_.functions(); }

private:
    DynamicLibrary ipHelperLibrary_;
    DynamicLibrary netMonLibrary_;
    DynamicLibrary mibLibrary_;
    DynamicLibrary snmpLibrary_;
    IpHelperFunctions ipHelper_;
    NetMonFunctions netMon_;
    SnmpFunctions snmp_;
    SocketsBinding sockets_;
};

}  // namespace nivo
