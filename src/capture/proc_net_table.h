#pragma once
// Parsing of the kernel's socket tables (/proc/net/tcp, /proc/net/udp) and of /proc/<pid>/fd links.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace nivo {

// The socket inode of every local port in the table, each from the first row with that port. Rows that
// do not parse are skipped.
std::unordered_map<std::uint16_t, std::uint64_t> socketInodesByPort(std::string_view table);

// The inode of a "socket:[12345]" link target; none for anything else.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view target);

} // namespace nivo
