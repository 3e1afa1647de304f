#include "capture/connection_watch.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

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
    diag_.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag_.valid()) {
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
    diag_.reset();
    wake_.reset();
}

void ConnectionWatch::run()
{
    while (!stopping_.load()) {
        pollfd ready[2] = {{packets_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (poll(ready, 2, -1) < 0 && errno != EINTR)
            return;
        if (stopping_.load())
            return;
        if (ready[0].revents & POLLIN) {
            waitForRound();
            round();
        }
    }
}

// A bucket of rounds: it fills at kRoundsPerSecond up to kRoundBurst, and each round takes one.
void ConnectionWatch::waitForRound()
{
    const auto now = std::chrono::steady_clock::now();
    rounds_ = std::min<double>(kRoundBurst, rounds_ + std::chrono::duration<double>(now - filled_).count() *
                                                          kRoundsPerSecond);
    filled_ = now;
    if (rounds_ < 1) {
        std::this_thread::sleep_for(std::chrono::duration<double>((1 - rounds_) / kRoundsPerSecond));
        filled_ = std::chrono::steady_clock::now();
        rounds_ = 1;
    }
    rounds_ -= 1;
}

void ConnectionWatch::round()
{
    struct Found {
        Start start;
        std::uint64_t inode = 0;
    };
    std::vector<Found> found;
    SocketHolders wanted;
    std::uint8_t packet[128];
    for (std::size_t taken = 0; taken < kRoundStarts; ++taken) {
        const ssize_t size = recv(packets_.get(), packet, sizeof packet, 0);
        if (size <= 0)
            break;
        Found next;
        if (next.start.parse(packet, static_cast<std::size_t>(size)) && inodeOf(next.start, next.inode) &&
            next.inode != 0) {
            wanted.emplace(next.inode, 0);
            found.push_back(next);
        }
    }
    if (found.empty())
        return;
    holders_.find(wanted, clock_.now());
    std::vector<OwnerEvent> events;
    for (const Found& connection : found) {
        const std::int64_t pid = wanted[connection.inode];
        if (pid == 0)
            continue;
        OwnerEvent event;
        event.port = connection.start.localPort;
        event.isTcp = true;
        event.family = connection.start.family;
        event.socket = connection.inode;
        event.pid = pid;
        event.name = procImageName(pid);
        events.push_back(std::move(event));
    }
    if (!events.empty())
        handler_(events);
}

// The inode of the socket with these ends: the kernel looks the connection up by its addresses and
// ports. An IPv4 connection of an IPv6 socket (an IPv4-mapped peer) is asked for as IPv6 too.
bool ConnectionWatch::inodeOf(const Start& start, std::uint64_t& inode)
{
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 request;
    };
    for (const bool mapped : {false, true}) {
        if (mapped && start.family == IpFamily::V6)
            return false;
        Request message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.header.nlmsg_seq = ++sequence_;
        inet_diag_req_v2& request = message.request;
        request.sdiag_family = start.family == IpFamily::V6 || mapped ? AF_INET6 : AF_INET;
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = ~0U;
        request.id.idiag_sport = htons(start.localPort);
        request.id.idiag_dport = htons(start.remotePort);
        request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        auto* source = reinterpret_cast<std::uint8_t*>(request.id.idiag_src);
        auto* destination = reinterpret_cast<std::uint8_t*>(request.id.idiag_dst);
        if (mapped) {
            source[10] = source[11] = destination[10] = destination[11] = 0xFF;
            std::memcpy(source + 12, start.local, 4);
            std::memcpy(destination + 12, start.remote, 4);
        } else {
            const std::size_t length = start.family == IpFamily::V6 ? 16 : 4;
            std::memcpy(source, start.local, length);
            std::memcpy(destination, start.remote, length);
        }
        if (send(diag_.get(), &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
            return false;
        alignas(nlmsghdr) std::uint8_t reply[1024];
        const ssize_t size = recv(diag_.get(), reply, sizeof reply, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        if (size >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_seq == sequence_) {
            inode = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_inode;
            return true;
        }
    }
    return false;
}

} // namespace nivo
