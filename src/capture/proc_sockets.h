#pragma once
// Owner processes of local ports and process names, from /proc (Linux).
#include "capture/proc_net_table.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nivo {

// Socket inode -> the process holding it.
using SocketHolders = std::unordered_map<std::uint64_t, std::int64_t>;

// What the owner lookup reads: the kernel's socket tables and the processes' descriptors.
class ProcSocketSource {
public:
    virtual ~ProcSocketSource() = default;
    // Reads the TCP or the UDP sockets, IPv4 and IPv6, into the empty `sockets` as addSocketRows adds
    // the rows of their tables; closing connections (TIME_WAIT), which no process holds, may be left
    // out. False when neither family can be read.
    virtual bool readSockets(bool isTcp, PortSockets& sockets) = 0;
    // The ids of the running processes, in any order.
    virtual void listProcesses(std::vector<std::int64_t>& pids) = 0;
    // Adds the socket inodes among one process's descriptors to `holders`, to that process; a socket
    // already there stays with its first holder. False when the process is gone (or not ours to read).
    virtual bool addHeldSockets(std::int64_t pid, SocketHolders& holders) = 0;
    // The id the kernel gave out last, to a process or a thread; 0 when it cannot be told.
    virtual std::int64_t newestId() = 0;
    // The process of a thread id (a process's own id gives itself); 0 when it is gone.
    virtual std::int64_t processOf(std::int64_t id) = 0;
};

// The real tables of this machine (of the network namespace the program runs in): the kernel's
// sock_diag where it answers, else the text tables of /proc/net; the descriptors from /proc.
ProcSocketSource& procSocketSource();

// Every socket inode any process holds (one walk of every /proc/<pid>/fd).
void collectHolders(ProcSocketSource& source, SocketHolders& holders);

// Finds the holders of new sockets without reading every process's descriptors each time: first the
// processes that held the sockets found lately, then the processes that were not running at the last
// look, and only then every process, at most once per kWalkInterval. Used from several threads.
// The new processes are the ids given out since the last look, found without a listing of /proc while
// there are at most kProbedIds of them: the new processes from the newest down, then the processes of
// the new threads, each read once. A listing finds them when more were given out or the ids wrapped.
class SocketHolderSearch {
public:
    static constexpr std::size_t kRecentHolders = 8;
    static constexpr std::uint64_t kWalkInterval = 10; // milliseconds between walks of every process
    static constexpr std::size_t kMaxKnown = 65536;    // sockets kept from the reads since the last walk
    static constexpr std::int64_t kProbedIds = 64;

    explicit SocketHolderSearch(ProcSocketSource& source) : source_(source) {}

    enum class Walk : std::uint8_t { IfDue, Never };
    // Fills the holder of every inode of `wanted` that it finds (those it does not keep 0); with
    // Walk::Never only among the recent and the new processes.
    void find(SocketHolders& wanted, std::uint64_t now, Walk walks = Walk::IfDue);
    // The holder of one socket, or 0.
    std::int64_t find(std::uint64_t inode, std::uint64_t now);
    // Looks at every process once, so that the first search after it reads only those started since.
    void prime(std::uint64_t now);

private:
    enum class Id : std::uint8_t { Process, MaybeThread };
    // Reads the process's descriptors into `held` and fills what it holds of `wanted`; the count filled.
    // A recent holder that is gone is forgotten.
    std::size_t search(std::int64_t pid, SocketHolders& wanted, SocketHolders& held);
    // The ids that may have been given to processes since the last look, in rising order.
    std::vector<std::int64_t> startedSinceLastLook(Id& kind);
    void list();
    void remember(std::int64_t pid);
    void walk(std::uint64_t now);
    std::size_t fromLastWalk(SocketHolders& wanted); // moves what it finds to the recent holders

    ProcSocketSource& source_;
    std::mutex lock_;
    std::vector<std::int64_t> recent_; // most recent first
    std::vector<std::int64_t> listed_; // sorted: the processes of the last listing
    std::int64_t newestSeen_ = 0;      // the newest id at the last look
    SocketHolders walked_;             // what the last walk and the reads since found
    bool hasWalked_ = false;
    std::uint64_t walkedAt_ = 0;
};

// The process's name from /proc/<pid>/comm, else the base name of its executable; empty when the
// process is gone.
std::string procImageName(std::int64_t pid);

} // namespace nivo
