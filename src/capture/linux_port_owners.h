#pragma once
// The owner source of `nivo` on Linux: the kernel's events where the program loads, else the /proc
// tables, helped by the connection watch where it may run. One object serves both seams the name cache
// asks, owners and process names, so that a name recorded with a port outlives its process.
#include "capture/connection_watch.h"
#include "capture/kernel_port_owners.h"
#include "capture/linux_capture_platform.h"
#include "capture/service_namer.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nivo {

enum class OwnerSourceChoice : std::uint8_t { Auto, Kernel, Proc };

// "auto", "kernel" or "proc"; false for anything else.
bool parseOwnerSource(std::string_view text, OwnerSourceChoice& choice);

class LinuxPortOwners final : public PortOwnerTable, public ProcessImageNames {
public:
    // Starts the chosen source and says which one serves in `line` ("owners: kernel events", or
    // "owners: /proc tables, because ..."); false when the kernel source was demanded and cannot run.
    bool start(OwnerSourceChoice choice, std::string& line);
    bool kernelEvents() const { return kernelInUse_; }

    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) override;
    void setChangeListener(OwnerChangeListener* listener) override;
    bool imageName(std::uint32_t processId, String& name) override;

private:
    static constexpr std::uint64_t kSweepInterval = 1000; // milliseconds
    // With the connection watch: TCP misses read the tables at most this often (milliseconds).
    static constexpr std::uint64_t kWatchedTcpRereadInterval = 250;
    void recordStarts(const std::vector<OwnerEvent>& starts);
    void sweepIfDue(std::uint64_t now);

    Clock& clock_ = systemClock();
    KernelPortOwners kernel_;
    ProcPortOwnerTable proc_;
    ProcProcessImageNames procNames_;
    bool kernelInUse_ = false;
    // With the /proc tables: the owners the connection watch found as connections started. Each lives
    // OwnerRecords::kCloseGrace, long enough for the capture to deliver the connection's packets; the
    // name cache keeps the name after that.
    SocketHolderSearch watchHolders_{procSocketSource()}; // its own: a table's walk must not hold it up
    ConnectionWatch watch_{watchHolders_, clock_};
    std::mutex recordsLock_;
    OwnerRecords started_;
    // When the newest connection of each TCP port (by portKey) started, as long as a reading of the
    // tables may be older: such a reading may name the process of the port's older socket.
    std::unordered_map<std::uint32_t, std::uint64_t> connectionStarts_;
    std::atomic<std::uint64_t> lastSweep_{0}; // read without the lock by every lookup
    OwnerChangeRelay listener_;
};

} // namespace nivo
