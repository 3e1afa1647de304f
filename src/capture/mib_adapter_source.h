#pragma once
// The adapter source of last resort: the interface and address tables of MIB-II, read from the
// system's local SNMP extension agent. The agent itself is the MibAgent seam (inetmib1.dll on
// Windows); the walks over its tables are here.
#include "model/adapter_inventory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nivo {

// One variable as the agent answers it.
struct MibValue {
    static constexpr std::uint8_t kInteger = 0x02;
    static constexpr std::uint8_t kOctetString = 0x04;
    static constexpr std::uint8_t kIpAddress = 0x40;

    std::uint8_t type = 0;
    std::int64_t number = 0;         // integers, counters and gauges
    std::vector<std::uint8_t> bytes; // octet strings and addresses
};

class MibAgent {
public:
    static constexpr std::int32_t kNoSuchName = 2;

    virtual ~MibAgent() = default;
    virtual bool open() = 0; // initialises the agent; true when it can answer
    // One request for the variable named `oid` (dotted text), a get or a get-next. A get-next
    // replaces `oid` with the name of the variable answered. False when the request itself failed;
    // otherwise `errorStatus` holds the agent's error status (0 for none).
    virtual bool query(bool next, std::string& oid, MibValue& value, std::int32_t& errorStatus) = 0;
};

class MibAdapterSource final : public AdapterSource {
public:
    static constexpr const char* kInterfaceCount = "1.3.6.1.2.1.2.1.0";
    static constexpr const char* kInterfaceIndex = "1.3.6.1.2.1.2.2.1.1";
    static constexpr const char* kInterfaceDescription = "1.3.6.1.2.1.2.2.1.2";
    static constexpr const char* kInterfacePhysicalAddress = "1.3.6.1.2.1.2.2.1.6";
    static constexpr const char* kAddress = "1.3.6.1.2.1.4.20.1.1";
    static constexpr const char* kAddressInterface = "1.3.6.1.2.1.4.20.1.2";
    static constexpr const char* kAddressMask = "1.3.6.1.2.1.4.20.1.3";

    explicit MibAdapterSource(MibAgent& agent) : agent_(agent) {}

    bool enumerate(ObjectList<AdapterEntry>& entries) override;
    // Only address 0 of an adapter is known here: the address row its interface row points at.
    bool getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask) override;

    // The value at row `row` (from 0) of a table column: row + 1 get-next requests from the column's
    // name. Fails when a request fails, answers "no such name", returns the name it was asked for,
    // or leaves the column (the table has fewer rows).
    bool walkToRow(const char* column, std::uint32_t row, MibValue& value);

private:
    std::int32_t addressRowOf(std::int64_t interfaceIndex, std::uint32_t interfaceCount);

    MibAgent& agent_;
};

// "a.b.c.d" of a 4-byte IpAddress value; empty for any other value.
std::string mibAddressText(const MibValue& value);

} // namespace nivo
