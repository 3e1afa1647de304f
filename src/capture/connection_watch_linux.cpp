#include "capture/connection_watch.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

namespace nivo {

namespace {

// Outgoing TCP segments with SYN and without ACK: the first packet of each connection made here. The
// offsets count from the network header (a datagram packet socket).
constexpr sock_filter kOutgoingSyns[] = {
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 17),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),
    BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xF0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x60, 0, 4),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 6), // IPv6: next header TCP, no extension headers
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 12),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 40 + 13),
    BPF_STMT(BPF_JMP | BPF_JA, 7),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x40, 0, 9),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9), // IPv4: TCP, not a later fragment
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 7),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 5, 0),
    BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
    BPF_STMT(BPF_LD | BPF_B | BPF_IND, 13),
    BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12), // SYN and ACK
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, 128),
    BPF_STMT(BPF_RET | BPF_K, 0),
};

std::string failure(const char* what)
{
    const int error = errno;
    if (error == EPERM || error == EACCES)
        return std::string("no right to ") + what + " (root, or CAP_NET_RAW)";
    return std::string("cannot ") + what + " (" + std::strerror(error) + ")";
}

// Sets the calling thread's scheduling policy; children it started would not inherit it.
bool schedule(int policy, int priority)
{
    sched_param parameters{};
    parameters.sched_priority = priority;
    return sched_setscheduler(0, policy | SCHED_RESET_ON_FORK, &parameters) == 0;
}

std::uint16_t port16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

} // namespace

// One connection's first packet: its local end (the sender) and its remote end.
struct ConnectionWatch::Start {
    IpFamily family = IpFamily::V4;
    std::uint8_t local[16] = {};
    std::uint8_t remote[16] = {};
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;

    bool parse(const std::uint8_t* packet, std::size_t size)
    {
        if (size >= 20 && (packet[0] >> 4) == 4) {
            const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
            if (header < 20 || size < header + 4)
                return false;
            family = IpFamily::V4;
            std::memcpy(local, packet + 12, 4);
            std::memcpy(remote, packet + 16, 4);
            localPort = port16(packet + header);
            remotePort = port16(packet + header + 2);
            return true;
        }
        if (size >= 44 && (packet[0] >> 4) == 6) {
            family = IpFamily::V6;
            std::memcpy(local, packet + 8, 16);
            std::memcpy(remote, packet + 24, 16);
            localPort = port16(packet + 40);
            remotePort = port16(packet + 42);
            return true;
        }
        return false;
    }

    OwnerEvent event(OwnerEvent::Kind kind, std::uint64_t socket) const
    {
        OwnerEvent made;
        made.kind = kind;
        made.port = localPort;
        made.isTcp = true;
        made.family = family;
        made.socket = socket;
        return made;
    }
};

struct ConnectionWatch::Found {
    Start start;
    std::uint64_t inode = 0;
};

ConnectionWatch::ConnectionWatch(SocketHolderSearch& holders, Clock& clock) : holders_(holders), clock_(clock)
{
}

ConnectionWatch::~ConnectionWatch()
{
    stop();
}

bool ConnectionWatch::start(Handler handler, std::string& reason)
{
    stop();
    packets_.reset(
        socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); // receives nothing unbound
    if (!packets_.valid()) {
        reason = failure("open a packet socket");
        return false;
    }
    const sock_fprog program{static_cast<unsigned short>(std::size(kOutgoingSyns)),
                             const_cast<sock_filter*>(kOutgoingSyns)}; // the kernel copies it
    const int queue = kQueueBytes;
    setsockopt(packets_.get(), SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    sockaddr_ll every{};
    every.sll_family = AF_PACKET;
    every.sll_protocol = htons(ETH_P_ALL);
    if (setsockopt(packets_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        bind(packets_.get(), reinterpret_cast<const sockaddr*>(&every), sizeof every) != 0) {
        reason = failure("filter a packet socket");
        return false;
    }
    if (!diag_.open()) {
        reason = failure("ask sock_diag");
        return false;
    }
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) {
        reason = failure("make an eventfd");
        return false;
    }
    holders_.prime(clock_.now());
    handler_ = std::move(handler);
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ConnectionWatch::stop()
{
    if (thread_.joinable()) {
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    packets_.reset();
    diag_.close();
    wake_.reset();
}

void ConnectionWatch::run()
{
    pthread_setname_np(pthread_self(), "conn-watch"); // as top -H and /proc/PID/task show it
    // The lookup races the connection's end, and the work that sent the SYN runs on: run before it,
    // however busy the processors are. The bucket bounds what this thread can take; without the right
    // to real-time scheduling the nice value serves, and without that the ordinary one.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
    realtime_ = schedule(SCHED_RR, kRealtimePriority);
    while (!stopping_.load()) {
        pollfd ready[2] = {{packets_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (poll(ready, 2, -1) < 0 && errno != EINTR)
            return;
        if (stopping_.load())
            return;
        if ((ready[0].revents & POLLIN) && !round()) {
            // Out of lookups: the SYNs wait in the small queue, the kernel drops the rest of a flood.
            std::this_thread::sleep_for(std::chrono::milliseconds(lookups_.wait(clock_.now())));
        }
    }
}

// Looks up the connections whose SYNs wait, up to kRoundStarts and as many as the bucket allows, and
// hands on the owners found; false when the bucket was empty.
bool ConnectionWatch::round()
{
    std::vector<Found> found;
    std::vector<OwnerEvent> starts;
    SocketHolders wanted;
    std::uint8_t packet[128];
    bool allowed = true;
    for (std::size_t taken = 0; taken < kRoundStarts; ++taken) {
        allowed = lookups_.take(clock_.now());
        if (!allowed)
            break;
        const ssize_t size = recv(packets_.get(), packet, sizeof packet, 0);
        if (size <= 0) {
            lookups_.refund();
            break;
        }
        Found next;
        if (!next.start.parse(packet, static_cast<std::size_t>(size)))
            continue;
        if (!inodeOf(next.start, next.inode))
            next.inode = 0; // the connection is over already
        starts.push_back(next.start.event(OwnerEvent::Kind::Starts, next.inode));
        if (next.inode != 0) {
            wanted.emplace(next.inode, 0);
            found.push_back(next);
        }
    }
    if (!starts.empty())
        handler_(starts); // before the search, which takes a while
    if (!found.empty())
        handOn(found, wanted);
    return allowed;
}

void ConnectionWatch::handOn(const std::vector<Found>& found, SocketHolders& wanted)
{
    holders_.find(wanted, clock_.now(), SocketHolderSearch::Walk::Never);
    // A walk of every process finds the others only while they are open, and it holds up the lookups
    // of the connections that start meanwhile: walk for those still open, if any.
    SocketHolders open;
    for (const Found& connection : found) {
        std::uint64_t inode = 0;
        if (wanted[connection.inode] == 0 && inodeOf(connection.start, inode) && inode == connection.inode)
            open.emplace(inode, 0);
    }
    if (!open.empty()) {
        // A walk takes milliseconds: it shares the processor like any other work.
        if (realtime_)
            schedule(SCHED_OTHER, 0); // the nice value stays
        holders_.find(open, clock_.now());
        if (realtime_)
            schedule(SCHED_RR, kRealtimePriority);
        for (const auto& [inode, holder] : open)
            wanted[inode] = holder;
    }
    std::vector<OwnerEvent> events;
    std::unordered_map<std::int64_t, std::string> names; // a holder's name is read once a round
    for (const Found& connection : found) {
        const std::int64_t pid = wanted[connection.inode];
        if (pid == 0)
            continue;
        OwnerEvent event = connection.start.event(OwnerEvent::Kind::Owns, connection.inode);
        event.pid = pid;
        auto [name, unnamed] = names.try_emplace(pid);
        if (unnamed)
            name->second = procImageName(pid);
        event.name = name->second;
        events.push_back(std::move(event));
    }
    if (!events.empty())
        handler_(events);
}

// The inode of the socket with these ends. An IPv4 connection of an IPv6 socket (an IPv4-mapped
// peer) is asked for as IPv6 too.
bool ConnectionWatch::inodeOf(const Start& start, std::uint64_t& inode)
{
    if (start.family == IpFamily::V6)
        return diag_.findTcpInode(AF_INET6, start.local, start.localPort, start.remote, start.remotePort,
                                  inode);
    if (diag_.findTcpInode(AF_INET, start.local, start.localPort, start.remote, start.remotePort, inode))
        return true;
    std::uint8_t local[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::uint8_t remote[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(local + 12, start.local, 4);
    std::memcpy(remote + 12, start.remote, 4);
    return diag_.findTcpInode(AF_INET6, local, start.localPort, remote, start.remotePort, inode);
}

} // namespace nivo
