#pragma once
// The adapter source of Windows: the adapter records of IP Helper with the connection names of the
// registry, else the interface table, else the MIB-II tables of the local SNMP agent (Windows only).
#include "capture/mib_adapter_source.h"
#include "capture/network_binding.h"

namespace nivo {

// MibAgent over the SNMP extension agent's functions.
class InetMibAgent final : public MibAgent {
public:
    explicit InetMibAgent(const SnmpFunctions& functions) : functions_(functions) {}
    bool open() override;
    bool query(bool next, std::string& oid, MibValue& value, std::int32_t& errorStatus) override;

private:
    const SnmpFunctions& functions_;  // the binding's, filled while it is started
};

class WindowsAdapterSource final : public AdapterSource {
public:
    static constexpr const char* kConnectionKey =
        "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\%s\\Connection";
    static constexpr const char* kNetworkCardKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards\\%u";

    // Both are read at every call, so they may be filled after construction (the binding's start).
    WindowsAdapterSource(const IpHelperFunctions& ipHelper, MibAgent& agent) : ipHelper_(ipHelper), mib_(agent) {}

    bool enumerate(ObjectList<AdapterEntry>& entries) override;
    bool getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask) override;

private:
    // How big the adapter records are; 0 sends the caller to the interface table.
    ULONG adaptersInfoSize();
    bool enumerateAdapters(ObjectList<AdapterEntry>& entries, ULONG size);
    bool enumerateInterfaces(ObjectList<AdapterEntry>& entries);
    bool addressFromAdapters(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask);
    bool addressFromTable(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask);

    const IpHelperFunctions& ipHelper_;
    MibAdapterSource mib_;
};

}  // namespace nivo
