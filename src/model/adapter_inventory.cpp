/*
 * Refills the adapter list from the attached source and passes address queries straight on to it,
 * turning empty or all-zero IPv4 answers into false. Without a source, the calls here return
 * false.
 */
#include "model/adapter_inventory.h"

namespace nivo {

bool AdapterInventory::enumerate()
{
    // Runs before the source check, so a missing source leaves an empty list, not stale entries.
    clear();
    if (!source_)
        return false;
    const bool delivered = source_->enumerate(entries_);
    // The panel shows the connection name as the title, so it is never left empty.
    entries_.forEach([](AdapterEntry& entry) {
        if (entry.connectionName.empty())
            entry.connectionName = entry.description;
    });
    return delivered;
}

bool AdapterInventory::getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address,
                                      String& mask)
{
    if (!source_ || !source_->getIpv4Address(entry, n, address, mask))
        return false;
    return !address.empty() && !address.equals("0.0.0.0");
}

bool AdapterInventory::getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address)
{
    String mask;
    return getIpv4Address(entry, n, address, mask);
}

bool AdapterInventory::titleAddress(const AdapterEntry& entry, String& address)
{
    if (getIpv4Address(entry, 0, address))
        return true;
    return source_ && source_->getIpv6Address(entry, 0, address) && !address.empty();
}

} // namespace nivo
