#pragma once
// AdapterInventory: the machine's network adapters with the identity the capture subsystem matches
// on. The operating system's side is the AdapterSource (IP Helper or SNMP on Windows, getifaddrs and
// /sys on Linux); the inventory owns the entries.
#include "base/object_list.h"
#include "base/string.h"

#include <array>
#include <cstdint>
#include <vector>

namespace nivo {

class AdapterEntry : public ListNode {
public:
    std::int32_t interfaceRow = 0;
    std::array<std::uint8_t, 6> mac{}; // all zero unless the hardware address is exactly 6 bytes
    String description;
    String adapterName;
    String connectionName; // never empty after enumeration (falls back to the description)
    std::uint32_t adapterIndex = 0;
};

// An adapter's own addresses as they are now.
struct LocalAddresses {
    bool hasMac = false;
    std::array<std::uint8_t, 6> mac{};
    bool hasIpv4 = false;
    std::array<std::uint8_t, 4> ipv4{}; // the first IPv4 address, network byte order
    bool listsIpv6 = false; // the source tells every IPv6 address: `ipv6` replaces what the capture had
    std::vector<std::array<std::uint8_t, 16>> ipv6;
};

class AdapterSource {
public:
    virtual ~AdapterSource() = default;
    // Fills `entries` (empty on entry), inserting each adapter at the front. True when a source
    // delivered a table.
    virtual bool enumerate(ObjectList<AdapterEntry>& entries) = 0;
    // The dotted text of the entry's IPv4 address number `n` (from 0) and its mask; false when there
    // is no such address or it is "0.0.0.0". Asks the system afresh on every call.
    virtual bool getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address,
                                String& mask) = 0;
    // The text of the entry's IPv6 address number `n`, global ones before link-local ones; false where
    // the source reports no IPv6 addresses (the Windows sources).
    virtual bool getIpv6Address(const AdapterEntry& /*entry*/, std::uint32_t /*n*/, String& /*address*/)
    {
        return false;
    }
    // The entry's own MAC and first IPv4 address as they are now, for a source that follows their
    // changes (Linux); false where the backends' own view stands (Windows).
    virtual bool currentLocalAddresses(const AdapterEntry& /*entry*/, LocalAddresses& /*addresses*/)
    {
        return false;
    }
    // Why the entry's link cannot carry traffic now, in the system's words ("interface is down"), as of
    // the latest reading; empty when it can, or where the source cannot tell (Windows).
    virtual String linkProblem(const AdapterEntry& /*entry*/) { return {}; }
    // Reads the system's adapters and addresses once for the queries that follow, so a pass over all
    // adapters costs one reading, not one per adapter. A source that asks the system on every query
    // does nothing here. Safe to call from several threads.
    virtual void refresh() {}
};

class AdapterInventory {
public:
    explicit AdapterInventory(AdapterSource* source = nullptr) : source_(source) {}
    ~AdapterInventory() { clear(); }
    AdapterInventory(const AdapterInventory&) = delete;
    AdapterInventory& operator=(const AdapterInventory&) = delete;

    void setSource(AdapterSource* source) { source_ = source; }
    bool enumerate();
    bool getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask);
    bool getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address);
    // The address an adapter's title shows: its first IPv4 address, or else its first IPv6 address.
    bool titleAddress(const AdapterEntry& entry, String& address);
    bool currentLocalAddresses(const AdapterEntry& entry, LocalAddresses& addresses)
    {
        return source_ && source_->currentLocalAddresses(entry, addresses);
    }
    String linkProblem(const AdapterEntry& entry) { return source_ ? source_->linkProblem(entry) : String(); }
    void refresh()
    {
        if (source_)
            source_->refresh();
    }
    void clear() { entries_.clear(); }
    ObjectList<AdapterEntry>& entries() { return entries_; }

private:
    AdapterSource* source_;
    ObjectList<AdapterEntry> entries_;
};

} // namespace nivo
