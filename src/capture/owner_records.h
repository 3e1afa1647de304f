#pragma once
// The owners of local ports as the kernel reports them while sockets are made and used: one record
// per port, protocol and family. A record outlives its socket by a grace period, so the last packets of
// a closed connection, read from the capture a little later, still find their process.
#include "capture/service_namer.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nivo {

struct OwnerEvent {
    // Starts: a new socket (0: one that is gone already) takes the port and its owner is not known
    // yet, so an older socket's record must not answer for it.
    enum class Kind : std::uint8_t { Owns, Closed, Starts };
    Kind kind = Kind::Owns;
    std::uint16_t port = 0;
    bool isTcp = false;
    IpFamily family = IpFamily::V4;
    std::uint64_t socket = 0; // the kernel's socket, an identity only
    std::int64_t pid = 0;
    std::string name; // the process's name when the event was made
};

// A port whose owner changed or whose record ended: what is cached for it must go.
struct OwnerChange {
    std::uint16_t port;
    bool isTcp;
    IpFamily family;
};

// Whether a process still runs. UDP sockets close without an event, so a record of a process that is
// gone counts as closed.
class ProcessProbe {
public:
    virtual ~ProcessProbe() = default;
    virtual bool alive(std::int64_t pid) = 0;
};

class OwnerRecords {
public:
    static constexpr std::uint64_t kCloseGrace = 5000; // milliseconds

    // Applies one event at `now`; the change, if any, into `changes`.
    void apply(const OwnerEvent& event, std::uint64_t now, std::vector<OwnerChange>& changes);
    // Closes the records of processes that are gone and drops the records closed for longer than the
    // grace period.
    void sweep(std::uint64_t now, ProcessProbe& processes, std::vector<OwnerChange>& changes);

    // The owner's pid, or PortOwnerTable::kNoRow. An IPv4 port no IPv4 record holds may belong to a
    // dual-stack IPv6 socket.
    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) const;
    // The name a record of the process carries; false when no record has the process.
    bool nameOf(std::int64_t pid, std::string& name) const;
    std::size_t size() const { return records_.size(); }

private:
    struct Record {
        std::uint64_t socket = 0;
        std::int64_t pid = 0;
        std::string name;
        bool closed = false;
        std::uint64_t closedAt = 0;
    };
    static OwnerChange changeOf(std::uint32_t key) // the port, protocol and family of a portKey
    {
        return {static_cast<std::uint16_t>(key >> 2), (key & 1U) != 0,
                (key & 2U) ? IpFamily::V6 : IpFamily::V4};
    }
    const Record* find(std::uint32_t port, bool isTcp, IpFamily family) const;
    void holdName(const Record& record);
    void releaseName(const Record& record);

    struct HeldName {
        std::string name;
        std::size_t records = 0;
    };
    std::unordered_map<std::uint32_t, Record> records_;
    std::unordered_map<std::int64_t, HeldName> names_; // by pid, while a record has the process
};

// The change listener of an owner source: set by the name cache's thread, told by the source's threads.
class OwnerChangeRelay {
public:
    void set(OwnerChangeListener* listener);
    void tell(const std::vector<OwnerChange>& changes);

private:
    std::mutex lock_; // held while it tells, so a listener that is unset is never called after
    OwnerChangeListener* listener_ = nullptr;
};

} // namespace nivo
