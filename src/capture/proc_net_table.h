#pragma once
// Parsing of the kernel's socket tables (/proc/net/tcp, /proc/net/udp) and of /proc/<pid>/fd links.
#include <cstdint>
#include <optional>
#include <string_view>

namespace nivo {

// The socket inode of the first row whose local port is `port`; none when no row has it. Rows that do
// not parse are skipped.
std::optional<std::uint64_t> findSocketInode(std::string_view table, std::uint16_t port);

// The inode of a "socket:[12345]" link target; none for anything else.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view target);

}  // namespace nivo
