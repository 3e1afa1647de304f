/*
 * Lists network adapters and finds their IPv4 addresses through the best source the system has.
 * Without GetAdaptersInfo both questions go to the MIB source, which queries the SNMP agent
 * through InetMibAgent. With it, a non-zero record size selects the adapter records, and size 0
 * the interface and address tables. An entry carries the keys of the source that made it, so
 * getIpv4Address repeats the choice made by enumerate.
 */
#include "capture/windows_adapter_source.h"

#include "base/registry_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nivo {

namespace {

// Parses "1.3.6.1..." into sub-identifiers.
std::vector<UINT> parseOid(const std::string& text)
{
    // "1.3.6" gives {1, 3, 6}. Text without a number where one is due gives an empty list, which
    // query takes as a failure, as it does empty text.
    std::vector<UINT> ids;
    const char* at = text.c_str();
    while (*at) {
        char* end = nullptr;
        ids.push_back(static_cast<UINT>(std::strtoul(at, &end, 10)));
        if (end == at)
            return {};
        at = *end == '.' ? end + 1 : end;
    }
    return ids;
}

// Copies strings and addresses out of the agent's memory, so the result outlives the freeing of
// the binding. For a type not listed here only the type itself is kept.
MibValue valueOf(const AsnAny& any)
{
    MibValue value;
    value.type = any.asnType;
    switch (any.asnType) {
    case ASN_INTEGER32:
        value.number = any.asnValue.number;
        break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
        value.number = any.asnValue.unsigned32;
        break;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
        if (any.asnValue.string.stream && any.asnValue.string.length > 0)
            value.bytes.assign(any.asnValue.string.stream, any.asnValue.string.stream + any.asnValue.string.length);
        break;
    default:
        break;
    }
    return value;
}

String registryText(const char* path, const char* valueName)
{
    RegistryKey key(HKEY_LOCAL_MACHINE, path);
    return String(key.readText(valueName).c_str());
}

String dotted(DWORD networkOrder)
{
    in_addr address;
    // The value is in network order already and must not be swapped: on a little-endian machine
    // 0x0100007F is 127.0.0.1.
    address.s_addr = networkOrder;
    return String(inet_ntoa(address));
}

// Calls the function twice: without a buffer to learn the size, then with one of that size. The
// size goes along with the second call, so a table that has grown in between makes it fail instead
// of writing past the buffer. False also when the function is missing or the size stays 0.
template <typename Table>
bool fetchTable(DWORD(WINAPI* get)(Table*, PULONG, BOOL), std::vector<std::uint8_t>& buffer)
{
    if (!get)
        return false;
    ULONG size = 0;
    get(nullptr, &size, FALSE);
    if (size == 0)
        return false;
    buffer.assign(size, 0);
    return get(reinterpret_cast<Table*>(buffer.data()), &size, FALSE) == NO_ERROR;
}

}  // namespace

bool InetMibAgent::open()
{
    if (!functions_.complete())
        return false;
    HANDLE trapEvent = nullptr;
    // The agent's init demands places for its trap event and its region; nothing here uses either
    // afterwards.
    AsnObjectIdentifier region{};
    return functions_.extensionInit(GetTickCount(), &trapEvent, &region) != FALSE;
}

// True means that the agent answered, not that it found the value: the caller has to look at
// errorStatus too. When it returns false, oid, value and errorStatus are unchanged.
bool InetMibAgent::query(bool next, std::string& oid, MibValue& value, std::int32_t& errorStatus)
{
    if (!functions_.complete())
        return false;
    const std::vector<UINT> ids = parseOid(oid);
    if (ids.empty())
        return false;
    // The agent frees the name it is given when it answers a get-next with another, so the name
    // lives in snmpapi's memory, and so does everything the answer leaves in the binding.
    SnmpVarBind binding{};
    // Room for the sub-identifiers: three of them take 12 bytes.
    binding.name.ids = static_cast<UINT*>(functions_.memoryAlloc(static_cast<UINT>(ids.size() * sizeof(UINT))));
    if (!binding.name.ids)
        return false;
    std::memcpy(binding.name.ids, ids.data(), ids.size() * sizeof(UINT));
    binding.name.idLength = static_cast<UINT>(ids.size());
    SnmpVarBindList list{&binding, 1};
    AsnInteger32 status = 0;
    AsnInteger32 index = 0;
    const BOOL answered =
        functions_.extensionQuery(next ? SNMP_PDU_GETNEXT : SNMP_PDU_GET, &list, &status, &index);
    if (answered) {
        errorStatus = status;
        // After a get-next the binding holds the name of the following object, so oid comes back
        // moved on and can be passed in again to walk a table.
        const char* text = functions_.oidToText(&binding.name);
        oid = text ? text : "";
        value = valueOf(binding.value);
    }
    // Releases the name and the value together, after a failed query too, so both must have been
    // copied out by now.
    functions_.varBindFree(&binding);
    return answered != FALSE;
}

ULONG WindowsAdapterSource::adaptersInfoSize()
{
    ULONG size = 0;
    // The result code is ignored because a call without a buffer is made for the size alone; size
    // stays 0 when the function reports none.
    ipHelper_.getAdaptersInfo(nullptr, &size);
    return size;
}

bool WindowsAdapterSource::enumerate(ObjectList<AdapterEntry>& entries)
{
    if (!ipHelper_.getAdaptersInfo)
        return mib_.enumerate(entries);
    const ULONG size = adaptersInfoSize();
    // The size decides once: if reading the adapter records then fails, enumerate fails and does
    // not turn to the interface table.
    return size == 0 ? enumerateInterfaces(entries) : enumerateAdapters(entries, size);
}

bool WindowsAdapterSource::enumerateAdapters(ObjectList<AdapterEntry>& entries, ULONG size)
{
    // The records are linked by pointers into this buffer, so it has to live until the walk ends.
    std::vector<std::uint8_t> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (ipHelper_.getAdaptersInfo(first, &size) != NO_ERROR)
        return false;
    for (const IP_ADAPTER_INFO* adapter = first; adapter; adapter = adapter->Next) {
        auto* entry = new AdapterEntry;
        entry->description = adapter->Description;
        entry->adapterName = adapter->AdapterName;
        entry->adapterIndex = adapter->Index;
        // A hardware address of another length is not copied, and mac keeps its initial value.
        if (adapter->AddressLength == 6)
            std::memcpy(entry->mac.data(), adapter->Address, 6);
        char path[512];
        std::snprintf(path, sizeof path, kConnectionKey, adapter->AdapterName);
        entry->connectionName = registryText(path, "Name");
        if (entry->connectionName.empty())
            entry->connectionName = entry->description;
        entries.prepend(entry);
    }
    return true;
}

bool WindowsAdapterSource::enumerateInterfaces(ObjectList<AdapterEntry>& entries)
{
    std::vector<std::uint8_t> buffer;
    if (!fetchTable(ipHelper_.getIfTable, buffer))
        return false;
    const auto* table = reinterpret_cast<const MIB_IFTABLE*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IFROW& row = table->table[i];
        auto* entry = new AdapterEntry;
        // The description is a fixed byte array, so the search for its end is bounded by the
        // array's size in case no zero byte is there.
        const std::size_t length = strnlen(reinterpret_cast<const char*>(row.bDescr), sizeof row.bDescr);
        entry->description = String(reinterpret_cast<const char*>(row.bDescr), length);
        // Here adapterIndex is the position in the table, while interfaceRow holds the system's
        // interface index. addressFromTable matches on interfaceRow; the position also completes
        // the registry path below, so row 2 reads NetworkCards\2.
        entry->adapterIndex = i;
        entry->interfaceRow = static_cast<std::int32_t>(row.dwIndex);
        if (row.dwPhysAddrLen == 6)
            std::memcpy(entry->mac.data(), row.bPhysAddr, 6);
        char path[512];
        std::snprintf(path, sizeof path, kNetworkCardKey, static_cast<unsigned>(i));
        entry->connectionName = registryText(path, "Description");
        if (entry->connectionName.empty())
            entry->connectionName = entry->description;
        entries.prepend(entry);
    }
    return true;
}

bool WindowsAdapterSource::getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask)
{
    if (!ipHelper_.getAdaptersInfo)
        return mib_.getIpv4Address(entry, n, address, mask);
    if (adaptersInfoSize() == 0)
        return addressFromTable(entry, n, address, mask);
    return addressFromAdapters(entry, n, address, mask);
}

bool WindowsAdapterSource::addressFromAdapters(const AdapterEntry& entry, std::uint32_t n, String& address,
                                               String& mask)
{
    ULONG size = adaptersInfoSize();
    if (size == 0)
        return false;
    std::vector<std::uint8_t> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (ipHelper_.getAdaptersInfo(first, &size) != NO_ERROR)
        return false;
    for (const IP_ADAPTER_INFO* adapter = first; adapter; adapter = adapter->Next) {
        if (adapter->Index != entry.adapterIndex)
            continue;
        // The first address is part of the record and further ones hang on Next: n = 0 takes no
        // step, n = 1 takes one. An n past the end leaves element null.
        const IP_ADDR_STRING* element = &adapter->IpAddressList;
        for (std::uint32_t i = 0; element && i < n; ++i)
            element = element->Next;
        if (!element || std::strcmp(element->IpAddress.String, "0.0.0.0") == 0)
            return false;
        address = element->IpAddress.String;
        mask = element->IpMask.String;
        return true;
    }
    return false;
}

bool WindowsAdapterSource::addressFromTable(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask)
{
    std::vector<std::uint8_t> buffer;
    if (!fetchTable(ipHelper_.getIpAddrTable, buffer))
        return false;
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    std::uint32_t seen = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = table->table[i];
        if (static_cast<std::int32_t>(row.dwIndex) != entry.interfaceRow)
            continue;
        // Counts the rows of this interface alone. With the row indexes 1, 2, 2, interfaceRow 2
        // and n = 1, the first row is skipped, the second raises seen to 1, and the third matches.
        if (seen++ == n) {
            address = dotted(row.dwAddr);
            mask = dotted(row.dwMask);
            return true;
        }
    }
    return false;
}

}  // namespace nivo
