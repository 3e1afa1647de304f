/*
 * Answers which process owns a port and what that process is called, from the one source that
 * start settles on. With kernel events, lookups go straight to that source. Otherwise the
 * connection watch feeds recordStarts, whose records are asked before the slower /proc tables.
 * Those records and the start times are shared between threads under recordsLock_, while the
 * choice of source is a plain flag, so start has to finish before other threads look anything up.
 */
#include "capture/linux_port_owners.h"

namespace nivo {

// The match is exact and case-sensitive; `choice` keeps its value when the text is refused.
bool parseOwnerSource(std::string_view text, OwnerSourceChoice& choice)
{
    if (text == "auto")
        choice = OwnerSourceChoice::Auto;
    else if (text == "kernel")
        choice = OwnerSourceChoice::Kernel;
    else if (text == "proc")
        choice = OwnerSourceChoice::Proc;
    else
        return false;
    return true;
}

bool LinuxPortOwners::start(OwnerSourceChoice choice, std::string& line)
{
    std::string reason = "--owner-source proc asks for them";
    // Auto and Kernel both try the kernel source, but only Auto goes on to the tables when it
    // fails. For Proc the reason set above stands.
    if (choice != OwnerSourceChoice::Proc) {
        kernelInUse_ = kernel_.start(reason);
        if (kernelInUse_) {
            line = "owners: kernel events";
            return true;
        }
        if (choice == OwnerSourceChoice::Kernel) {
            line = "owners: no kernel events, because " + reason;
            return false;
        }
    }
    line = "owners: /proc tables, because " + reason;
    std::string watchReason;
    // A watch that cannot run is no failure: the tables still serve, and the line says what is
    // lacking. The reread interval is set only with the watch, whose records can answer for new
    // connections between two readings.
    if (watch_.start([this](const std::vector<OwnerEvent>& starts) { recordStarts(starts); }, watchReason))
        proc_.setTcpMissRereadInterval(kWatchedTcpRereadInterval);
    else
        line += "; connections are not watched as they start: " + watchReason;
    return true;
}

void LinuxPortOwners::recordStarts(const std::vector<OwnerEvent>& starts)
{
    const std::uint64_t now = clock_.now();
    std::vector<OwnerChange> changes;
    {
        const std::lock_guard<std::mutex> records(recordsLock_);
        // Each event is taken by copy because its kind is changed below: an Owns is applied first
        // as the owner, then as closed at the same `now`.
        for (OwnerEvent event : starts) {
            if (event.kind == OwnerEvent::Kind::Starts)
                connectionStarts_[portKey(event.port, true, event.family)] = now;
            started_.apply(event, now, changes); // a newer connection of the port takes it over
            if (event.kind == OwnerEvent::Kind::Owns) {
                event.kind = OwnerEvent::Kind::Closed; // ends a grace period from now: no close is seen
                started_.apply(event, now, changes);
            }
        }
    }
    // Told after the lock is released: a listener that looked up a port from its callback would
    // otherwise block on the same mutex. sweepIfDue takes that mutex too.
    listener_.tell(changes);
    sweepIfDue(now);
}

void LinuxPortOwners::sweepIfDue(std::uint64_t now)
{
    if (now - lastSweep_.load(std::memory_order_relaxed) < kSweepInterval)
        return; // checked before the lock, which every TCP lookup would take
    std::vector<OwnerChange> changes;
    {
        const std::lock_guard<std::mutex> records(recordsLock_);
        // Another thread may have swept between the first test and the lock. After a sweep at
        // 5000, a call at 5999 returns and one at 6000 sweeps.
        if (now - lastSweep_.load(std::memory_order_relaxed) < kSweepInterval)
            return;
        lastSweep_.store(now, std::memory_order_relaxed);
        struct NoneAlive final : ProcessProbe {
            bool alive(std::int64_t /*pid*/) override { return false; } // every record is closed already
        } processes;
        started_.sweep(now, processes, changes);
        std::erase_if(connectionStarts_, [now](const auto& start) {
            return now > start.second + ProcPortOwnerTable::kSnapshotLifetime; // every reading is younger
        });
    }
    listener_.tell(changes);
}

void LinuxPortOwners::setChangeListener(OwnerChangeListener* listener)
{
    kernel_.setChangeListener(listener);
    listener_.set(listener);
}

std::int64_t LinuxPortOwners::findPortOwner(std::uint32_t port, bool isTcp, IpFamily family)
{
    if (kernelInUse_)
        return kernel_.findPortOwner(port, isTcp, family);
    if (!isTcp)
        return proc_.findPortOwner(port, isTcp, family); // the watch sees TCP connections only
    sweepIfDue(clock_.now());
    std::uint64_t startedAt = 0;
    {
        const std::lock_guard<std::mutex> records(recordsLock_);
        // The owner and the start time are read under one lock, so that no batch of new
        // connections falls between them.
        const std::int64_t owner = started_.findPortOwner(port, isTcp, family);
        if (owner != kNoRow)
            return owner;
        const auto start = connectionStarts_.find(portKey(port, true, family));
        startedAt = start == connectionStarts_.end() ? 0 : start->second;
    }
    // Runs without the lock, so that reading the tables does not hold up recordStarts. `startedAt`
    // is 0 when no recent start is noted for the port.
    return proc_.findPortOwnerSince(port, isTcp, family, startedAt);
}

bool LinuxPortOwners::imageName(std::uint32_t processId, String& name)
{
    std::string recorded;
    bool known = false;
    if (kernelInUse_) {
        known = kernel_.nameOf(processId, recorded);
    } else {
        const std::lock_guard<std::mutex> records(recordsLock_);
        known = started_.nameOf(processId, recorded);
    }
    // A recorded name goes first, as it may belong to a process that has ended and left /proc; the
    // live lookup is for processes without a record.
    if (known) {
        name = recorded.c_str();
        return true;
    }
    return procNames_.imageName(processId, name);
}

} // namespace nivo
