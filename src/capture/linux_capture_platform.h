#pragma once
// The capture side of the operating system on Linux: adapters from getifaddrs and /sys/class/net,
// frame and packet captures through libpcap, port owners and process names from /proc, and the
// netlink address watch.
#include "base/clock.h"
#include "capture/capture_backend.h"
#include "capture/capture_manager.h"
#include "capture/linux_interfaces.h"
#include "capture/pcap_capture.h"
#include "capture/proc_net_table.h"
#include "capture/proc_sockets.h"
#include "capture/service_namer.h"
#include "model/adapter_inventory.h"
#include "model/traffic_model.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nivo {

// The interfaces of one listing, by name.
using InterfacesByName = std::unordered_map<std::string, LinuxInterface>;
InterfacesByName interfacesByName(std::vector<LinuxInterface> interfaces);

// Adapters by interface name. Queries answer from the latest reading (enumerate or refresh), so a pass
// over all adapters lists the interfaces once.
class LinuxAdapterSource : public AdapterSource {
public:
    bool enumerate(ObjectList<AdapterEntry>& entries) override;
    bool getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask) override;
    bool getIpv6Address(const AdapterEntry& entry, std::uint32_t n, String& address) override;
    bool currentLocalAddresses(const AdapterEntry& entry, LocalAddresses& addresses) override;
    String linkProblem(const AdapterEntry& entry) override;
    void refresh() override;

protected:
    // The system's interfaces; tests list their own.
    virtual std::vector<LinuxInterface> listInterfaces() { return listLinuxInterfaces(); }

private:
    std::mutex lock_; // the address watcher's thread and the user-interface thread both query
    InterfacesByName latest_;
};

class LinuxCapturePlatform final : public CapturePlatform {
public:
    bool enumerateFrameCaptures(ObjectList<FrameCapture>& captures) override;
    bool enumeratePacketCaptures(ObjectList<PacketCapture>& captures) override;
    bool namesInterfaces() const override { return true; }

    // libpcap's counts per interface for the captures made by the last enumerations; valid while
    // their owner (the capture manager) keeps them.
    std::vector<std::pair<std::string, CaptureStatistics>> captureStatistics() const;

private:
    std::vector<const class PcapBackend*> made_;
};

// Port owners from /proc. Each pair of socket tables (IPv4 and IPv6) is read once and its parsed rows
// answer lookups while the reading is younger than kSnapshotLifetime. A port the reading lacks may
// belong to a socket opened since: when the reading is older than the port's first missed packet, the
// tables are read again at once, but at most once per kMissRereadInterval. A port still missing from a
// reading taken since waits for the reading's age, so a flood of packets to a port nobody owns cannot
// become a flood of readings. After kSnapshotLifetime without a packet, a port's next miss counts as a
// first one again: the port may be another socket's by then.
// The holder of a socket comes from the holder search; one the search did not find is searched again
// only after kMissRereadInterval.
class ProcPortOwnerTable final : public PortOwnerTable {
public:
    static constexpr std::uint64_t kSnapshotLifetime = 500;  // milliseconds
    static constexpr std::uint64_t kMissRereadInterval = 10; // milliseconds
    static constexpr std::size_t kMaxUnfound = 1024;
    static constexpr std::size_t kMaxMissedPorts = 4096;

    explicit ProcPortOwnerTable(Clock& clock = systemClock(), ProcSocketSource& source = procSocketSource())
        : clock_(clock), source_(source), holders_(source)
    {
    }
    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) override
    {
        return findPortOwnerSince(port, isTcp, family, 0);
    }
    // The same for a port whose newest connection started at `startedAt` (0: not known). A reading taken
    // no later may show an older socket of the port, another process's: it is read again where the miss
    // interval allows, and else the owner is unknown (kNoRow).
    std::int64_t findPortOwnerSince(std::uint32_t port, bool isTcp, IpFamily family, std::uint64_t startedAt);
    // Spaces the readings of the TCP tables that misses cause to `interval` (milliseconds). Where
    // something else names TCP connections as they start, a TCP miss is mostly a connection gone
    // already, and a reading walks every connection the kernel keeps, those waiting out their close too.
    void setTcpMissRereadInterval(std::uint64_t interval) { tcpMissRereadInterval_ = interval; }

private:
    struct Snapshot {
        bool taken = false;
        bool readable = false; // the IPv4 or the IPv6 table
        std::uint64_t takenAt = 0;
        PortSockets sockets; // local port -> socket inode
    };
    Snapshot& youngSnapshot(bool isTcp, std::uint64_t now);
    void read(Snapshot& snapshot, bool isTcp, std::uint64_t now);
    std::int64_t holderOf(std::uint64_t inode, std::uint64_t now);
    // Whether the port's packets began to miss after the reading was taken.
    bool missedSince(const Snapshot& snapshot, std::uint32_t port, bool isTcp, IpFamily family,
                     std::uint64_t now);

    Clock& clock_;
    ProcSocketSource& source_;
    SocketHolderSearch holders_;
    std::mutex lock_;
    Snapshot snapshots_[2];                                    // UDP, TCP
    std::unordered_map<std::uint64_t, std::uint64_t> unfound_; // socket inode -> when its search failed
    struct Misses {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    std::unordered_map<std::uint32_t, Misses> missed_; // by port, protocol and family
    std::uint64_t tcpMissRereadInterval_ = kMissRereadInterval;
};

class ProcProcessImageNames final : public ProcessImageNames {
public:
    bool imageName(std::uint32_t processId, String& name) override;
};

class LinuxAddressWatcher final : public AddressWatcher {
public:
    int start(std::function<void()> onChange) override { return watcher_.start(std::move(onChange)); }
    void stop() override { watcher_.stop(); }

private:
    NetlinkAddressWatcher watcher_;
};

} // namespace nivo
