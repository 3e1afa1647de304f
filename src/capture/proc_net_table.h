#pragma once
// Parsing of the kernel's socket tables (/proc/net/tcp, /proc/net/udp and their IPv6 twins tcp6, udp6)
// and of /proc/<pid>/fd links.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace nivo {

// The socket inode of every local port in the table, each from the first row with that port. Rows that
// do not parse are skipped.
std::unordered_map<std::uint16_t, std::uint64_t> socketInodesByPort(std::string_view table);

// The socket inode of every local port by the family of traffic its socket carries.
struct PortSockets {
    std::unordered_map<std::uint16_t, std::uint64_t> ipv4;
    std::unordered_map<std::uint16_t, std::uint64_t> ipv6;
};

// Adds the rows of one table to `sockets`, where a port keeps the socket of its first row that a
// process holds (a closing connection's row, inode 0, only while there is no other). Rows of the
// IPv6 table carry IPv6, except two kinds: a socket bound to the any-address (::) carries IPv4 too
// (dual-stack, the default of servers and runtimes), one of an IPv4-mapped address only IPv4. Add the
// IPv4 table first: an IPv4 socket of a port comes before a dual-stack one.
void addSocketRows(std::string_view table, bool ipv6Table, PortSockets& sockets);

// Adds one socket as addSocketRows adds a row: an IPv4 socket with `ipv6Address` null, an IPv6 socket
// with its local address (16 bytes, network order).
void addSocket(PortSockets& sockets, const std::uint8_t* ipv6Address, std::uint16_t port,
               std::uint64_t inode);

// The inode of a "socket:[12345]" link target; none for anything else.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view target);

} // namespace nivo
