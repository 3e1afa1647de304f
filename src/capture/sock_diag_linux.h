#pragma once
// The kernel's socket tables through sock_diag netlink (Linux): one connection looked up by its ends, or
// the sockets of chosen states dumped, without reading the text tables of /proc/net, which list every
// closing connection (TIME_WAIT) of a busy machine too.
#include "base/file_descriptor_linux.h"

#include <linux/inet_diag.h>

#include <cstdint>
#include <functional>

namespace nivo {

class SockDiag {
public:
    // TCP states as sock_diag numbers them (the kernel's TCP_* values).
    static constexpr std::uint32_t kTimeWait = 6;
    static constexpr std::uint32_t kNewSynRecv = 12; // a request not yet accepted
    static constexpr std::uint32_t kEveryState = ~0U;

    // Opens the netlink socket; false (errno set) where the kernel has no sock_diag or denies it.
    bool open();
    bool valid() const { return socket_.valid(); }
    void close() { socket_.reset(); }

    // The inode of the TCP socket of `family` (AF_INET, AF_INET6) with these ends, addresses in network
    // order (4 or 16 bytes); false when the kernel knows no such connection.
    bool findTcpInode(int family, const std::uint8_t* local, std::uint16_t localPort,
                      const std::uint8_t* remote, std::uint16_t remotePort, std::uint64_t& inode);

    // Calls `visit` for each socket of `family` and `protocol` (IPPROTO_TCP, IPPROTO_UDP) whose state is
    // in `states` (bit 1 << state); false when the kernel cannot dump them.
    bool dump(int family, int protocol, std::uint32_t states,
              const std::function<void(const inet_diag_msg&)>& visit);

private:
    bool request(const inet_diag_req_v2& request, bool dumpAll);

    FileDescriptor socket_;
    std::uint32_t sequence_ = 0;
};

} // namespace nivo
