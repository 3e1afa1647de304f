/*
 * Loads the system libraries, fills the function tables by name and starts the name resolution. A
 * library or function that is not found leaves null pointers, which users must test before
 * calling. Only the name resolution decides the result of start.
 */
#include "capture/network_binding.h"

#include "base/platform_info.h"

namespace nivo {

int NetworkBinding::start()
{
    // Starting again begins from empty tables, so no pointer of an earlier run survives a library
    // that now fails to load.
    stop();
    if (ipHelperLibrary_.load("iphlpapi.dll")) {
        ipHelper_.getAdaptersInfo = ipHelperLibrary_.function<IpHelperFunctions::GetAdaptersInfo>("GetAdaptersInfo");
        ipHelper_.getIfTable = ipHelperLibrary_.function<IpHelperFunctions::GetIfTable>("GetIfTable");
        ipHelper_.getIpAddrTable = ipHelperLibrary_.function<IpHelperFunctions::GetIpAddrTable>("GetIpAddrTable");
    }
    // Wine exports the Network Monitor functions only as unimplemented entry points, whose first call
    // ends the process; there they count as missing.
    if (!isWine() && netMonLibrary_.load("npptools.dll")) {
        netMon_.createBlob = netMonLibrary_.function<NetMonFunctions::CreateBlob>("CreateBlob");
        netMon_.destroyBlob = netMonLibrary_.function<NetMonFunctions::DestroyBlob>("DestroyBlob");
        netMon_.setBoolInBlob = netMonLibrary_.function<NetMonFunctions::SetBoolInBlob>("SetBoolInBlob");
        netMon_.getBlobTable = netMonLibrary_.function<NetMonFunctions::GetBlobTable>("GetNPPBlobTable");
        netMon_.getNetworkInfo = netMonLibrary_.function<NetMonFunctions::GetNetworkInfo>("GetNetworkInfoFromBlob");
        netMon_.getString = netMonLibrary_.function<NetMonFunctions::GetString>("GetStringFromBlob");
        netMon_.createInterface = netMonLibrary_.function<NetMonFunctions::CreateInterface>("CreateNPPInterface");
    }
    // The SNMP table is filled from two libraries; if either is missing, complete() is false.
    if (mibLibrary_.load("inetmib1.dll")) {
        snmp_.extensionInit = mibLibrary_.function<SnmpFunctions::ExtensionInit>("SnmpExtensionInit");
        snmp_.extensionQuery = mibLibrary_.function<SnmpFunctions::ExtensionQuery>("SnmpExtensionQuery");
    }
    if (snmpLibrary_.load("snmpapi.dll")) {
        snmp_.oidToText = snmpLibrary_.function<SnmpFunctions::OidToText>("SnmpUtilOidToA");
        snmp_.memoryAlloc = snmpLibrary_.function<SnmpFunctions::MemoryAlloc>("SnmpUtilMemAlloc");
        snmp_.varBindFree = snmpLibrary_.function<SnmpFunctions::VarBindFree>("SnmpUtilVarBindFree");
    }
    return sockets_.start();
}

void NetworkBinding::stop()
{
    // The tables are emptied before the libraries go, so none points into unloaded code. Each
    // NetMonCapture holds its own copy of the functions and calls destroyBlob in its destructor,
    // so captures must be destroyed before this runs.
    ipHelper_ = IpHelperFunctions{};
    netMon_ = NetMonFunctions{};
    snmp_ = SnmpFunctions{};
    sockets_.stop();
    snmpLibrary_.unload();
    mibLibrary_.unload();
    netMonLibrary_.unload();
    ipHelperLibrary_.unload();
}

}  // namespace nivo
