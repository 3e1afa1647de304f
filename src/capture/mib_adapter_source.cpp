/*
 * Lists network adapters and their IPv4 addresses by asking a MIB agent for one variable after
 * another. Every cell is reached by walking its column from the top, so a row is a position in the
 * walk and not an index held in the table. enumerate opens the agent and stores in each entry the
 * address row that belongs to it; getIpv4Address relies on that row and therefore comes after it.
 */
#include "capture/mib_adapter_source.h"

#include <cstdio>

namespace nivo {

namespace {

bool isInside(const std::string& oid, const std::string& column)
{
    return oid.size() > column.size() && oid.compare(0, column.size(), column) == 0 &&
           oid[column.size()] == '.';
}

std::string octetText(const MibValue& value)
{
    return {value.bytes.begin(), value.bytes.end()};
}

} // namespace

std::string mibAddressText(const MibValue& value)
{
    if (value.type != MibValue::kIpAddress || value.bytes.size() != 4)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", value.bytes[0], value.bytes[1], value.bytes[2],
                  value.bytes[3]);
    return text;
}

bool MibAdapterSource::walkToRow(const char* column, std::uint32_t row, MibValue& value)
{
    const std::string start = column;
    std::string oid = start;
    // The walk starts at the column itself, so row 0 takes one query and row 2 takes three. Each
    // query is handed `value`, so it means nothing after a false return.
    for (std::uint32_t step = 0; step <= row; ++step) {
        const std::string asked = oid;
        std::int32_t errorStatus = 0;
        if (!agent_.query(true, oid, value, errorStatus) || errorStatus == MibAgent::kNoSuchName ||
            oid == asked)
            return false;
        // Past the last row the agent answers the next table's variables; that is not a row of this one.
        if (!isInside(oid, start))
            return false;
    }
    return true;
}

// The position in the address table of the first address of that interface; the walk stops at the
// number of interfaces, and where the table ends first.
std::int32_t MibAdapterSource::addressRowOf(std::int64_t interfaceIndex, std::uint32_t interfaceCount)
{
    const std::string start = kAddressInterface;
    std::string oid = start;
    std::uint32_t row = 0;
    MibValue value;
    while (row < interfaceCount) {
        const std::string asked = oid;
        std::int32_t errorStatus = 0;
        if (!agent_.query(true, oid, value, errorStatus) || errorStatus == MibAgent::kNoSuchName ||
            oid == asked || !isInside(oid, start))
            break;
        // If the second address row names the interface, one row has been passed and the result is
        // 1.
        if (value.number == interfaceIndex)
            break;
        ++row;
    }
    return static_cast<std::int32_t>(row);
}

bool MibAdapterSource::enumerate(ObjectList<AdapterEntry>& entries)
{
    if (!agent_.open())
        return false;
    std::string oid = kInterfaceCount;
    MibValue count;
    std::int32_t errorStatus = 0;
    // A negative count is refused before the cast, which would turn -1 into over four billion
    // rounds.
    if (!agent_.query(false, oid, count, errorStatus) || errorStatus != 0 || count.number < 0)
        return false;
    const auto interfaces = static_cast<std::uint32_t>(count.number);
    for (std::uint32_t i = 0; i < interfaces; ++i) {
        auto* entry = new AdapterEntry;
        entry->adapterIndex = i;
        MibValue value;
        // An interface whose index cannot be read matches no address row.
        const std::int64_t interfaceIndex = walkToRow(kInterfaceIndex, i, value) ? value.number : -1;
        entry->interfaceRow = addressRowOf(interfaceIndex, interfaces);
        // A column that cannot be read leaves its field at the default; the adapter is listed all
        // the same.
        if (walkToRow(kInterfaceDescription, i, value) && value.type == MibValue::kOctetString) {
            entry->description = octetText(value).c_str();
            entry->connectionName = entry->description;
        }
        if (walkToRow(kInterfacePhysicalAddress, i, value) && value.bytes.size() == 6) {
            for (std::size_t b = 0; b < 6; ++b)
                entry->mac[b] = value.bytes[b];
        }
        // Prepending puts the last interface first, so adapterIndex, not the place in the list,
        // tells the table row.
        entries.prepend(entry);
    }
    return true;
}

bool MibAdapterSource::getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address,
                                      String& mask)
{
    // Only the first address of an interface is offered, so any `n` above 0 finds nothing.
    if (n != 0 || entry.interfaceRow < 0)
        return false;
    const auto row = static_cast<std::uint32_t>(entry.interfaceRow);
    MibValue value;
    if (!walkToRow(kAddress, row, value))
        return false;
    const std::string text = mibAddressText(value);
    if (text.empty() || text == "0.0.0.0")
        return false;
    address = text.c_str();
    // A mask that cannot be read is left empty and the address still counts.
    mask = walkToRow(kAddressMask, row, value) ? mibAddressText(value).c_str() : "";
    return true;
}

} // namespace nivo
