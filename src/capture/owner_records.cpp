/*
 * Keeps the owner of each local port from a stream of socket events and collects the ports whose
 * cached owner is out of date. apply and sweep alter the records and append to the caller's change
 * list, the form OwnerChangeRelay::tell passes to a listener. A second map counts the records of
 * each process, so every record stored or dropped needs its holdName or releaseName. OwnerRecords
 * takes no lock itself; callers on several threads must serialise their calls.
 */
#include "capture/owner_records.h"

namespace nivo {

void OwnerRecords::apply(const OwnerEvent& event, std::uint64_t now, std::vector<OwnerChange>& changes)
{
    // The key also gives the change back: changeOf reads 321 as port 80, TCP, IPv4.
    const std::uint32_t at = portKey(event.port, event.isTcp, event.family);
    if (event.kind == OwnerEvent::Kind::Owns) {
        auto [found, made] = records_.try_emplace(at);
        Record& record = found->second;
        // A new socket of the same process and name is stored without reporting a change, but a
        // closed record taken up again is reported.
        const bool sameOwner =
            !made && !record.closed && record.pid == event.pid && record.name == event.name;
        // Must come before the overwrite, which loses the old pid and with it the count to lower.
        if (!made)
            releaseName(record);
        record = Record{event.socket, event.pid, event.name, false, 0};
        holdName(record);
        if (!sameOwner)
            changes.push_back(changeOf(at));
        return;
    }
    const auto found = records_.find(at);
    if (event.kind == OwnerEvent::Kind::Starts) {
        // An event with socket 0 matches no record as the same connection, so it drops whatever
        // holds the port.
        if (found == records_.end() || (event.socket != 0 && found->second.socket == event.socket))
            return; // the same connection again (a SYN sent anew)
        changes.push_back(changeOf(at));
        releaseName(found->second);
        records_.erase(found);
        return;
    }
    if (found == records_.end() || found->second.socket != event.socket || found->second.closed)
        return; // a newer socket holds the port already
    // No change is reported yet: the record still answers lookups until sweep drops it. A repeated
    // close does not restart the grace period.
    found->second.closed = true;
    found->second.closedAt = now;
}

void OwnerRecords::sweep(std::uint64_t now, ProcessProbe& processes, std::vector<OwnerChange>& changes)
{
    for (auto record = records_.begin(); record != records_.end();) {
        Record& held = record->second;
        if (!held.closed && !processes.alive(held.pid)) {
            held.closed = true;
            held.closedAt = now;
        }
        // A record closed at 1000 goes at the first sweep from 6000 on. One closed just above has
        // an age of 0 and keeps its full grace period.
        if (held.closed && now - held.closedAt >= kCloseGrace) {
            changes.push_back(changeOf(record->first));
            releaseName(held);
            record = records_.erase(record);
            continue;
        }
        ++record;
    }
}

const OwnerRecords::Record* OwnerRecords::find(std::uint32_t port, bool isTcp, IpFamily family) const
{
    if (port > 0xFFFF)
        return nullptr;
    const auto found = records_.find(portKey(port, isTcp, family));
    return found == records_.end() ? nullptr : &found->second;
}

std::int64_t OwnerRecords::findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) const
{
    const Record* record = find(port, isTcp, family);
    // The fallback goes one way only: an IPv6 lookup never tries the IPv4 record.
    if (!record && family == IpFamily::V4)
        record = find(port, isTcp, IpFamily::V6);
    return record ? record->pid : PortOwnerTable::kNoRow;
}

bool OwnerRecords::nameOf(std::int64_t pid, std::string& name) const
{
    const auto found = names_.find(pid);
    if (found == names_.end() || found->second.name.empty())
        return false;
    name = found->second.name;
    return true;
}

void OwnerRecords::holdName(const Record& record)
{
    HeldName& held = names_[record.pid];
    held.name = record.name; // the latest: a process may have changed its program since
    ++held.records;
}

void OwnerRecords::releaseName(const Record& record)
{
    // The name goes with the last record of its process; three ports of one pid need three
    // releases.
    const auto found = names_.find(record.pid);
    if (found != names_.end() && --found->second.records == 0)
        names_.erase(found);
}

void OwnerChangeRelay::set(OwnerChangeListener* listener)
{
    const std::lock_guard<std::mutex> guard(lock_);
    listener_ = listener;
}

void OwnerChangeRelay::tell(const std::vector<OwnerChange>& changes)
{
    if (changes.empty())
        return;
    // The listener runs under this lock, so it must not call set or tell on the same relay, which
    // would deadlock.
    const std::lock_guard<std::mutex> guard(lock_);
    if (!listener_)
        return;
    for (const OwnerChange& change : changes)
        listener_->ownerChanged(change.port, change.isTcp, change.family);
}

} // namespace nivo
