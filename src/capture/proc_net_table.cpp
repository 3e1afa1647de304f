#include "capture/proc_net_table.h"

#include <charconv>
#include <cstring>

namespace nivo {

namespace {

// The next blank-separated field of `text`, advancing it.
std::string_view nextField(std::string_view& text)
{
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const auto end = text.find(' ');
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
}

template <typename Number> bool parseNumber(std::string_view text, Number& value, int base)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

enum class Reach { Ipv4, Ipv6, Both };

// What an IPv6 socket's local address (network order) carries.
Reach reachOfIpv6Address(const std::uint8_t* bytes)
{
    constexpr std::uint8_t kAny[16] = {};
    constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0)
        return Reach::Ipv4;
    return std::memcmp(bytes, kAny, sizeof kAny) == 0 ? Reach::Both : Reach::Ipv6;
}

// What a local address of the IPv6 table ("0000…0000", 32 hex digits: four 32-bit words as the kernel
// holds them in memory) carries.
Reach reachOfIpv6Address(std::string_view hex)
{
    std::uint8_t bytes[16];
    if (hex.size() != 32)
        return Reach::Ipv6;
    for (std::size_t word = 0; word < 4; ++word) {
        std::uint32_t value = 0;
        if (!parseNumber(hex.substr(word * 8, 8), value, 16))
            return Reach::Ipv6;
        std::memcpy(bytes + word * 4, &value, 4); // back to the address's own byte order
    }
    return reachOfIpv6Address(bytes);
}

// The local address, port and inode of one table row ("sl local rem st tx:rx tr:when retr uid timeout
// inode").
bool parseRow(std::string_view row, std::string_view& address, std::uint16_t& port, std::uint64_t& inode)
{
    nextField(row); // "0:"
    const std::string_view local = nextField(row);
    const auto colon = local.find(':');
    if (colon == std::string_view::npos || !parseNumber(local.substr(colon + 1), port, 16))
        return false;
    address = local.substr(0, colon);
    for (int skipped = 0; skipped < 7; ++skipped) // remote, state, queues, timer, retransmits, uid, timeout
        nextField(row);
    return parseNumber(nextField(row), inode, 10);
}

// Calls `handle` (address, port, inode) for every row that parses.
template <typename Handle> void forEachRow(std::string_view table, Handle&& handle)
{
    bool header = true;
    while (!table.empty()) {
        const auto end = table.find('\n');
        const std::string_view row = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (header) {
            header = false;
            continue;
        }
        std::string_view address;
        std::uint16_t port = 0;
        std::uint64_t inode = 0;
        if (parseRow(row, address, port, inode))
            handle(address, port, inode);
    }
}

} // namespace

std::unordered_map<std::uint16_t, std::uint64_t> socketInodesByPort(std::string_view table)
{
    std::unordered_map<std::uint16_t, std::uint64_t> inodes;
    forEachRow(table, [&](std::string_view, std::uint16_t port, std::uint64_t inode) {
        inodes.try_emplace(port, inode);
    });
    return inodes;
}

namespace {

// A closing connection (inode 0: no process holds it) gives way to a socket of the same port that a
// process holds: an ephemeral port is reused for another peer while the old connection waits out its
// time.
void keepRow(std::unordered_map<std::uint16_t, std::uint64_t>& inodes, std::uint16_t port,
             std::uint64_t inode)
{
    const auto [row, added] = inodes.try_emplace(port, inode);
    if (!added && row->second == 0)
        row->second = inode;
}

void keepSocket(PortSockets& sockets, Reach reach, std::uint16_t port, std::uint64_t inode)
{
    if (reach != Reach::Ipv6)
        keepRow(sockets.ipv4, port, inode);
    if (reach != Reach::Ipv4)
        keepRow(sockets.ipv6, port, inode);
}

} // namespace

void addSocketRows(std::string_view table, bool ipv6Table, PortSockets& sockets)
{
    forEachRow(table, [&](std::string_view address, std::uint16_t port, std::uint64_t inode) {
        keepSocket(sockets, ipv6Table ? reachOfIpv6Address(address) : Reach::Ipv4, port, inode);
    });
}

void addSocket(PortSockets& sockets, const std::uint8_t* ipv6Address, std::uint16_t port, std::uint64_t inode)
{
    keepSocket(sockets, ipv6Address ? reachOfIpv6Address(ipv6Address) : Reach::Ipv4, port, inode);
}

std::optional<std::uint64_t> socketInodeOfLink(std::string_view target)
{
    constexpr std::string_view prefix = "socket:[";
    if (target.substr(0, prefix.size()) != prefix || target.back() != ']')
        return std::nullopt;
    std::uint64_t inode = 0;
    if (!parseNumber(target.substr(prefix.size(), target.size() - prefix.size() - 1), inode, 10))
        return std::nullopt;
    return inode;
}

} // namespace nivo
