/*
 * Asks the kernel about its sockets over one netlink socket. findTcpInode and dump fill an
 * inet_diag_req_v2, pass it to request, then read the answer from the same socket. They share
 * sequence_: request raises it for every message, and both readers compare it with the replies to
 * tell this answer from an older one. A query therefore has to finish before the next starts on
 * the same object, and open has to succeed first.
 */
#include "capture/sock_diag_linux.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace nivo {

bool SockDiag::open()
{
    socket_.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    return socket_.valid();
}

bool SockDiag::request(const inet_diag_req_v2& request, bool dumpAll)
{
    struct Message {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the one socket the request names; with it, it sends a
    // series of messages closed by NLMSG_DONE.
    message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dumpAll ? NLM_F_DUMP : 0));
    message.header.nlmsg_seq = ++sequence_;
    message.request = request;
    return send(socket_.get(), &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message);
}

bool SockDiag::findTcpInode(int family, const std::uint8_t* local, std::uint16_t localPort,
                            const std::uint8_t* remote, std::uint16_t remotePort, std::uint64_t& inode)
{
    inet_diag_req_v2 wanted{};
    wanted.sdiag_family = static_cast<std::uint8_t>(family);
    wanted.sdiag_protocol = IPPROTO_TCP;
    wanted.idiag_states = kEveryState;
    wanted.id.idiag_sport = htons(localPort);
    wanted.id.idiag_dport = htons(remotePort);
    // The no-cookie value makes the kernel match by the ends alone; another value would have to
    // equal the socket's own cookie.
    wanted.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    wanted.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // An IPv4 address fills the first 4 of the 16 bytes; the other 12 stay zero from the
    // initialiser.
    const std::size_t length = family == AF_INET6 ? 16 : 4;
    std::memcpy(wanted.id.idiag_src, local, length);
    std::memcpy(wanted.id.idiag_dst, remote, length);
    if (!request(wanted, false))
        return false;
    alignas(nlmsghdr) std::uint8_t reply[1024];
    const ssize_t size = recv(socket_.get(), reply, sizeof reply, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    // The size test comes first, so the header is not read after a failed recv (-1) or a short
    // one. An error reply fails the type test.
    if (size < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_seq != sequence_)
        return false;
    inode = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_inode;
    return true;
}

bool SockDiag::dump(int family, int protocol, std::uint32_t states,
                    const std::function<void(const inet_diag_msg&)>& visit)
{
    inet_diag_req_v2 wanted{};
    wanted.sdiag_family = static_cast<std::uint8_t>(family);
    wanted.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    // A bit mask, not a state number: TIME_WAIT is state 6, so it is asked for with 1 << 6 = 64.
    wanted.idiag_states = states;
    if (!request(wanted, true))
        return false;
    alignas(nlmsghdr) std::uint8_t buffer[32 * 1024];
    for (;;) {
        const ssize_t size = recv(socket_.get(), buffer, sizeof buffer, 0);
        if (size <= 0)
            return false;
        auto remaining = static_cast<unsigned>(size);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            // visit must not start another request on this object: that would raise sequence_, and
            // the rest of this dump would be skipped here as late.
            if (header->nlmsg_seq != sequence_)
                continue; // the late answer of an earlier request
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
                visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
        }
    }
}

} // namespace nivo
