#include "capture/proc_net_table.h"

#include <charconv>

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

// The local port and inode of one table row ("sl local rem st tx:rx tr:when retr uid timeout inode").
bool parseRow(std::string_view row, std::uint16_t& port, std::uint64_t& inode)
{
    nextField(row); // "0:"
    const std::string_view local = nextField(row);
    const auto colon = local.find(':');
    if (colon == std::string_view::npos || !parseNumber(local.substr(colon + 1), port, 16))
        return false;
    for (int skipped = 0; skipped < 7; ++skipped) // remote, state, queues, timer, retransmits, uid, timeout
        nextField(row);
    return parseNumber(nextField(row), inode, 10);
}

} // namespace

std::unordered_map<std::uint16_t, std::uint64_t> socketInodesByPort(std::string_view table)
{
    std::unordered_map<std::uint16_t, std::uint64_t> inodes;
    bool header = true;
    while (!table.empty()) {
        const auto end = table.find('\n');
        const std::string_view row = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (header) {
            header = false;
            continue;
        }
        std::uint16_t port = 0;
        std::uint64_t inode = 0;
        if (parseRow(row, port, inode))
            inodes.try_emplace(port, inode);
    }
    return inodes;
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
