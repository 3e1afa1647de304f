#include "capture/proc_sockets.h"

#include "base/file.h"
#include "capture/proc_net_table.h"
#include "capture/sock_diag_linux.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace nivo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool isNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// Every state but the two of connections no process holds any more, or holds not yet: TIME_WAIT (a
// busy machine has tens of thousands) and the requests a listener has not accepted.
constexpr std::uint32_t kHeldStates = ~((1U << SockDiag::kTimeWait) | (1U << SockDiag::kNewSynRecv));

// The sockets of both families through sock_diag; false, with `sockets` untouched, where it cannot
// list IPv4 sockets of that protocol (no sock_diag, or no UDP module).
bool readThroughDiag(bool isTcp, PortSockets& sockets)
{
    SockDiag diag;
    if (!diag.open())
        return false;
    PortSockets read;
    const auto add = [&read](const inet_diag_msg& socket) {
        const bool ipv6 = socket.idiag_family == AF_INET6;
        addSocket(read, ipv6 ? reinterpret_cast<const std::uint8_t*>(socket.id.idiag_src) : nullptr,
                  ntohs(socket.id.idiag_sport), socket.idiag_inode);
    };
    const int protocol = isTcp ? IPPROTO_TCP : IPPROTO_UDP;
    const std::uint32_t states = isTcp ? kHeldStates : SockDiag::kEveryState;
    if (!diag.dump(AF_INET, protocol, states, add))
        return false;
    diag.dump(AF_INET6, protocol, states, add); // fails where IPv6 is switched off
    sockets = std::move(read);
    return true;
}

class RealProcSockets final : public ProcSocketSource {
public:
    bool readSockets(bool isTcp, PortSockets& sockets) override
    {
        if (readThroughDiag(isTcp, sockets))
            return true;
        bool readable = false;
        for (const bool ipv6 : {false, true}) {
            const char* path = isTcp ? (ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp")
                                     : (ipv6 ? "/proc/net/udp6" : "/proc/net/udp");
            std::string table;
            if (!readWholeFile(path, table))
                continue; // the IPv6 tables are missing where the kernel has IPv6 switched off
            readable = true;
            addSocketRows(table, ipv6, sockets);
        }
        return readable;
    }

    void listProcesses(std::vector<std::int64_t>& pids) override
    {
        const Dir proc(opendir("/proc"));
        if (!proc)
            return;
        while (const dirent* entry = readdir(proc.get())) {
            if (isNumber(entry->d_name))
                pids.push_back(std::strtoll(entry->d_name, nullptr, 10));
        }
    }

    bool addHeldSockets(std::int64_t pid, SocketHolders& holders) override
    {
        const std::string fdPath = "/proc/" + std::to_string(pid) + "/fd";
        const Dir fds(opendir(fdPath.c_str()));
        if (!fds)
            return false; // gone, or not ours to read
        // Each link read relative to the open folder: a connection may last a millisecond, and a
        // path from / costs a walk through /proc per descriptor.
        const int folder = dirfd(fds.get());
        while (const dirent* entry = readdir(fds.get())) {
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue; // . and ..
            char target[64];
            const ssize_t size = readlinkat(folder, entry->d_name, target, sizeof target);
            if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target)
                continue;
            const auto found = socketInodeOfLink(std::string_view(target, static_cast<std::size_t>(size)));
            if (found)
                holders.emplace(*found, pid); // a shared socket stays with the first process read
        }
        return true;
    }

    // The last field of /proc/loadavg: "0.51 1.30 1.70 1/116 6806".
    std::int64_t newestId() override
    {
        std::string text;
        if (!readWholeFile("/proc/loadavg", text))
            return 0;
        const std::size_t space = text.find_last_of(' ');
        return space == std::string::npos ? 0 : std::strtoll(text.c_str() + space + 1, nullptr, 10);
    }

    std::int64_t processOf(std::int64_t id) override
    {
        std::string status;
        if (!readWholeFile(("/proc/" + std::to_string(id) + "/status").c_str(), status))
            return 0;
        const std::size_t line = status.find("\nTgid:");
        return line == std::string::npos ? 0 : std::strtoll(status.c_str() + line + 6, nullptr, 10);
    }
};

} // namespace

ProcSocketSource& procSocketSource()
{
    static RealProcSockets source;
    return source;
}

void collectHolders(ProcSocketSource& source, SocketHolders& holders)
{
    std::vector<std::int64_t> pids;
    source.listProcesses(pids);
    for (const std::int64_t pid : pids)
        source.addHeldSockets(pid, holders);
}

void SocketHolderSearch::find(SocketHolders& wanted, std::uint64_t now, Walk walks)
{
    const std::lock_guard<std::mutex> guard(lock_);
    std::size_t missing = 0;
    for (const auto& [inode, holder] : wanted)
        missing += holder == 0 ? 1 : 0;
    missing -= fromLastWalk(wanted);
    SocketHolders held;
    std::vector<std::int64_t> read = recent_; // each process is read once; search() reorders recent_
    for (auto pid = read.begin(); missing > 0 && pid != read.end(); ++pid)
        missing -= search(*pid, wanted, held);
    if (missing == 0)
        return;
    const auto readOnce = [&](std::int64_t pid) {
        if (missing == 0 || std::find(read.begin(), read.end(), pid) != read.end())
            return;
        read.push_back(pid);
        missing -= search(pid, wanted, held);
    };
    Id kind = Id::Process;
    const std::vector<std::int64_t> started = startedSinceLastLook(kind);
    // The new processes first, the newest first (ids are given out in rising order until they wrap),
    // then the processes of the new threads: a connection's maker was started before its first packet,
    // while threads start all the time, as a server's for each connection it takes, in processes that
    // hold many descriptors.
    std::int64_t newest = 0;
    std::vector<std::int64_t> ofThreads;
    for (auto id = started.rbegin(); missing > 0 && id != started.rend(); ++id) {
        const std::int64_t pid = kind == Id::Process ? *id : source_.processOf(*id);
        if (pid == *id) {
            newest = newest == 0 ? pid : newest;
            readOnce(pid);
        } else if (pid > 0) {
            ofThreads.push_back(pid);
        }
    }
    for (const std::int64_t pid : ofThreads)
        readOnce(pid);
    // A process that missed the socket it was making by a hair will make more: the newest process
    // stays among the first read, or it would be found by nothing but walks from now on.
    if (missing > 0 && newest > 0 && std::find(recent_.begin(), recent_.end(), newest) == recent_.end()) {
        if (recent_.size() >= kRecentHolders)
            recent_.pop_back();
        recent_.push_back(newest);
    }
    if (missing == 0 || walks == Walk::Never || (hasWalked_ && now - walkedAt_ < kWalkInterval))
        return;
    walk(now);
    fromLastWalk(wanted);
}

void SocketHolderSearch::prime(std::uint64_t now)
{
    const std::lock_guard<std::mutex> guard(lock_);
    newestSeen_ = source_.newestId();
    list();
    walk(now);
}

std::vector<std::int64_t> SocketHolderSearch::startedSinceLastLook(Id& kind)
{
    const std::int64_t newest = source_.newestId();
    const std::int64_t since = newestSeen_;
    newestSeen_ = newest;
    std::vector<std::int64_t> started;
    if (since > 0 && newest >= since && newest - since <= kProbedIds) {
        kind = Id::MaybeThread;
        for (std::int64_t id = since + 1; id <= newest; ++id)
            started.push_back(id);
        return started;
    }
    kind = Id::Process;
    const std::vector<std::int64_t> before = std::move(listed_);
    list();
    std::set_difference(listed_.begin(), listed_.end(), before.begin(), before.end(),
                        std::back_inserter(started));
    return started;
}

void SocketHolderSearch::list()
{
    listed_.clear();
    source_.listProcesses(listed_);
    std::sort(listed_.begin(), listed_.end());
}

void SocketHolderSearch::walk(std::uint64_t now)
{
    hasWalked_ = true;
    walkedAt_ = now;
    walked_.clear();
    collectHolders(source_, walked_);
}

std::int64_t SocketHolderSearch::find(std::uint64_t inode, std::uint64_t now)
{
    SocketHolders wanted{{inode, 0}};
    find(wanted, now);
    return wanted.begin()->second;
}

std::size_t SocketHolderSearch::search(std::int64_t pid, SocketHolders& wanted, SocketHolders& held)
{
    held.clear();
    if (!source_.addHeldSockets(pid, held)) {
        const auto gone = std::find(recent_.begin(), recent_.end(), pid);
        if (gone != recent_.end())
            recent_.erase(gone);
        return 0;
    }
    if (walked_.size() > kMaxKnown)
        walked_.clear();
    walked_.insert(held.begin(), held.end());
    std::size_t filled = 0;
    for (auto& [inode, holder] : wanted) {
        if (holder == 0 && held.contains(inode)) {
            holder = pid;
            ++filled;
        }
    }
    if (filled > 0)
        remember(pid);
    return filled;
}

std::size_t SocketHolderSearch::fromLastWalk(SocketHolders& wanted)
{
    std::size_t filled = 0;
    for (auto& [inode, holder] : wanted) {
        const auto found = walked_.find(inode);
        if (holder == 0 && found != walked_.end()) {
            holder = found->second;
            remember(holder);
            ++filled;
        }
    }
    return filled;
}

void SocketHolderSearch::remember(std::int64_t pid)
{
    const auto known = std::find(recent_.begin(), recent_.end(), pid);
    if (known != recent_.end())
        recent_.erase(known);
    recent_.insert(recent_.begin(), pid);
    if (recent_.size() > kRecentHolders)
        recent_.pop_back();
}

std::string procImageName(std::int64_t pid)
{
    if (pid <= 0)
        return {};
    const std::string base = "/proc/" + std::to_string(pid);
    std::string name;
    if (readWholeFile((base + "/comm").c_str(), name)) {
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        if (!name.empty())
            return name;
    }
    char target[4096];
    const ssize_t size = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (size <= 0)
        return {};
    const std::string path(target, static_cast<std::size_t>(size));
    return path.substr(path.rfind('/') + 1);
}

} // namespace nivo
