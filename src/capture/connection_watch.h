#pragma once
// The start of every TCP connection this machine's processes open, as it happens (Linux, for the /proc
// owner source). A capture delivers packets in batches, up to its delivery delay after they were sent,
// and a short connection and often its process are gone by then: no reading of /proc can name them
// later. So a packet socket whose filter lets only outgoing SYNs through wakes a thread at once; it
// finds the socket by its own addresses and ports (sock_diag) and the socket's holder (the holder
// search) while the connection still runs, and hands the owner on to be recorded. Each connection
// looked up takes a token of a bucket that lets kLookupBurst through at once and kLookupsPerSecond
// after that; without a token the thread waits, and the kernel drops what the small queue cannot
// hold, so a flood of connections costs a bounded number of lookups while ordinary work is looked up
// as it comes. That bound lets the thread run under real-time scheduling where it may: on a busy
// machine an ordinary thread can wait for the processor for milliseconds, longer than a short
// connection lasts. A walk of every process, which can take as long, runs at the ordinary priority.
#include "base/clock.h"
#include "base/file_descriptor_linux.h"
#include "capture/owner_records.h"
#include "capture/proc_sockets.h"
#include "capture/sock_diag_linux.h"
#include "capture/token_bucket.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

class ConnectionWatch {
public:
    static constexpr double kLookupsPerSecond = 1000;
    static constexpr double kLookupBurst = 400;
    static constexpr std::size_t kRoundStarts = 16; // connections looked up in one round at most
    static constexpr int kQueueBytes = 16 * 1024;   // a few SYNs wait for the next round
    static constexpr int kNice = -10;               // the thread's scheduling priority, and
    static constexpr int kRealtimePriority = 1;     // its real-time one where it may have one
    // The events of one round, their sockets as identities: Starts for every connection that started
    // (so that an older socket's owner no longer answers for its port, even when the new one's holder
    // is not found), then Owns for those whose holders were found.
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
    struct Found;
    void run();
    bool round();
    void handOn(const std::vector<Found>& found, SocketHolders& wanted);
    bool inodeOf(const Start& start, std::uint64_t& inode);

    SocketHolderSearch& holders_;
    Clock& clock_;
    Handler handler_;
    FileDescriptor packets_; // the filtered packet socket
    SockDiag diag_;
    FileDescriptor wake_;                                  // an eventfd: stop
    TokenBucket lookups_{kLookupsPerSecond, kLookupBurst}; // the thread's
    std::atomic<bool> stopping_{false};
    bool realtime_ = false; // the thread's own: whether it runs under real-time scheduling
    std::thread thread_;
};

} // namespace nivo
