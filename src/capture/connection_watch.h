#pragma once
// The start of every TCP connection this machine's processes open, as it happens (Linux, for the /proc
// owner source). A capture delivers packets in batches, up to its delivery delay after they were sent,
// and a short connection and often its process are gone by then: no reading of /proc can name them
// later. So a packet socket whose filter lets only outgoing SYNs through wakes a thread at once; it
// finds the socket by its own addresses and ports (sock_diag) and the socket's holder (the holder
// search) while the connection still runs, and hands the owner on to be recorded. A round of lookups
// starts as soon as a SYN is there while rounds are few; more than kRoundBurst at once and they are
// spaced to kRoundsPerSecond. Each takes at most kRoundStarts connections, and the kernel drops what
// the small queue cannot hold, so a flood of connections costs a bounded number of lookups.
#include "base/clock.h"
#include "base/file_descriptor_linux.h"
#include "capture/owner_records.h"
#include "capture/proc_sockets.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

class ConnectionWatch {
public:
    static constexpr int kRoundsPerSecond = 200;
    static constexpr int kRoundBurst = 32;
    static constexpr std::size_t kRoundStarts = 16; // connections looked up per round at most
    static constexpr int kQueueBytes = 16 * 1024;   // a few SYNs wait for the next round
    // Owns events of the connections of one round, their sockets as identities.
    using Handler = std::function<void(const std::vector<OwnerEvent>&)>;

    explicit ConnectionWatch(SocketHolderSearch& holders, Clock& clock = systemClock());
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Opens the sockets and starts the thread; false, with the reason in words, without the rights
    // (CAP_NET_RAW) or kernel support (packet sockets, sock_diag).
    bool start(Handler handler, std::string& reason);
    void stop();

private:
    struct Start;
    void run();
    void waitForRound();
    void round();
    bool inodeOf(const Start& start, std::uint64_t& inode);

    SocketHolderSearch& holders_;
    Clock& clock_;
    Handler handler_;
    FileDescriptor packets_; // the filtered packet socket
    FileDescriptor diag_;    // NETLINK_SOCK_DIAG
    FileDescriptor wake_;    // an eventfd: stop
    std::uint32_t sequence_ = 0;
    double rounds_ = kRoundBurst; // rounds that may start without a wait (the thread's)
    std::chrono::steady_clock::time_point filled_ = std::chrono::steady_clock::now();
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace nivo
