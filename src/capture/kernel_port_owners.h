#pragma once
// Port owners from the kernel (Linux): a BPF program records which process holds which local port as
// sockets are connected, listen or move data, and tells this side through a ring buffer. A thread
// applies the events to the records; a lookup that misses first takes the events still in the ring,
// at most once per kMissTakeInterval: a flood of packets to a port nobody owns misses with every packet,
// and the thread, woken by each event, is seldom more than that behind.
#include "base/clock.h"
#include "base/sync.h"
#include "capture/owner_records.h"
#include "capture/proc_sockets.h"
#include "capture/service_namer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nivo {

// The owners of the sockets that exist now, from the socket tables and one walk of the processes'
// descriptors, as Owns events without a socket identity (the kernel's is not in the tables). The
// kernel source starts its records with them, so a connection made before the program started is named
// from the start, not only once it next sends. Rows no process holds are left out.
std::vector<OwnerEvent> currentOwners(ProcSocketSource& source,
                                      const std::function<std::string(std::int64_t)>& nameOf);

class KernelPortOwners final : public PortOwnerTable {
public:
    explicit KernelPortOwners(Clock& clock = systemClock());
    ~KernelPortOwners() override;
    KernelPortOwners(const KernelPortOwners&) = delete;
    KernelPortOwners& operator=(const KernelPortOwners&) = delete;

    // Loads and attaches the program for the network namespace this process is in, and starts the
    // thread; false, with the reason in words, when the kernel or the rights do not allow it.
    bool start(std::string& reason);
    void stop();

    static constexpr std::uint64_t kMissTakeInterval = 1; // milliseconds

    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) override;
    void setChangeListener(OwnerChangeListener* listener) override;
    // The name the kernel gave with the process's record: it outlives a process that is gone.
    bool nameOf(std::int64_t pid, std::string& name);

private:
    struct Program;
    void run();
    void takeEvents();
    void sweep();
    static int onEvent(void* self, void* data, std::size_t size);

    Clock& clock_;
    std::unique_ptr<Program> program_;
    std::mutex ringLock_;    // one reader of the ring at a time
    std::mutex recordsLock_; // the records, between the thread and lookups
    OwnerRecords records_;
    OwnerChangeRelay listener_;
    std::vector<OwnerChange> pending_;          // changes of the events being taken (under ringLock_)
    std::atomic<std::uint64_t> missTakeDue_{0}; // the time from which a miss takes the events again
    std::atomic<bool> stopping_{false};
    Event wake_; // set by stop
    std::thread thread_;
};

} // namespace nivo
