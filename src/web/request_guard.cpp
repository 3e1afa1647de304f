/*
 * Decides whether a request may go on: refusalStatus() compares the host, the token and, for
 * changes, the origin with what the server expects, and returns 0 or a status. The address code
 * beneath it brings each address into 16 bytes, IPv4 as ::ffff:a.b.c.d, so that different
 * spellings of one address compare equal. parseListenAddress() reads "host:port" for the server's
 * own setting and for the host named by a request, and stores the host in one canonical spelling.
 */
#include "web/request_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace nivo {

namespace {

using IpBytes = std::array<std::uint8_t, 16>;

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr() stops at the end of the text, so a shorter text simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The size test must come first, as std::equal reads prefix.size() characters from `text`.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The token of the request: "Authorization: Bearer TOKEN" (the scheme in any case), else the query
// parameter.
std::string_view givenToken(const RequestFacts& request)
{
    constexpr std::string_view kBearer = "Bearer ";
    std::string_view authorization = request.authorization;
    // Another scheme, such as Basic, falls back to the query parameter. A Bearer header wins even
    // when nothing follows it. The returned view points into `request`.
    if (!startsWithNoCase(authorization, kBearer))
        return request.queryToken;
    authorization.remove_prefix(kBearer.size());
    while (!authorization.empty() && authorization.front() == ' ')
        authorization.remove_prefix(1);
    return authorization;
}

// A decimal number of at most `maxDigits` digits and at most `limit`.
bool parseDecimal(std::string_view text, std::size_t maxDigits, unsigned limit, unsigned& value)
{
    // The digit limit also keeps the sum below from overflowing: callers pass 3 or 5 digits, so it
    // reaches 99999 at most.
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= limit;
}

// "a.b.c.d" into four bytes. A leading zero is taken only where octal and decimal agree.
bool parseIpv4(std::string_view text, std::uint8_t* bytes)
{
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that is left, so "1.2.3.4.5" fails on "4.5", which is not a
        // number.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return false;
        const std::string_view digits = text.substr(0, dot);
        unsigned value = 0;
        if (!parseDecimal(digits, 3, 255, value))
            return false;
        // "07" is 7 either way and passes; "010" could be ten or eight and is refused.
        if (digits.size() > 1 && digits.front() == '0' && value >= 8)
            return false;
        bytes[part] = static_cast<std::uint8_t>(value);
        // After the last part dot + 1 lies beyond the end, hence the std::min.
        text.remove_prefix(std::min(text.size(), dot + 1));
    }
    return true;
}

// The 16-bit groups of one side of "::", with an IPv4 tail allowed on the last side; false on a
// broken group.
bool parseGroups(std::string_view text, bool tailAllowed, std::vector<std::uint8_t>& bytes)
{
    // Empty text succeeds and adds nothing, which is what the empty side of "::1" needs.
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && tailAllowed && group.find('.') != std::string_view::npos) {
            std::uint8_t tail[4];
            if (!parseIpv4(group, tail))
                return false;
            bytes.insert(bytes.end(), tail, tail + 4);
            return true;
        }
        // The characters are checked here because sscanf's %x would also take a sign or a "0x"
        // prefix. Four digits keep the value within 16 bits.
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            return false;
        unsigned value = 0;
        std::sscanf(std::string(group).c_str(), "%x", &value);
        // High byte first: "1f90" adds 0x1F, then 0x90.
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
        if (text.empty())
            return false; // a trailing single colon
    }
    return true;
}

bool parseIpv6(std::string_view text, IpBytes& address)
{
    // Only the first "::" is a gap. In "1::2::3" the second one leaves an empty group in the tail,
    // which parseGroups() refuses.
    const std::size_t gap = text.find("::");
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    if (gap == std::string_view::npos) {
        if (!parseGroups(text, true, head) || head.size() != 16)
            return false;
        std::copy(head.begin(), head.end(), address.begin());
        return true;
    }
    // At most 14 bytes may be written out, so "::" stands for at least one group. An IPv4 tail is
    // not allowed before the gap, as it can only end an address.
    if (!parseGroups(text.substr(0, gap), false, head) || !parseGroups(text.substr(gap + 2), true, tail) ||
        head.size() + tail.size() > 14)
        return false;
    address.fill(0);
    std::copy(head.begin(), head.end(), address.begin());
    // The tail is aligned to the end: "fe80::1" puts fe 80 into bytes 0 and 1, and 00 01 into
    // bytes 14 and 15.
    std::copy(tail.begin(), tail.end(), address.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return true;
}

bool isMappedIpv4(const IpBytes& address)
{
    return std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
           address[10] == 0xFF && address[11] == 0xFF;
}

// The canonical spelling: dotted decimal for IPv4, else the shortest IPv6 form (the longest run of
// two or more zero groups as "::", lower case).
std::string canonicalText(const IpBytes& address, bool ipv4)
{
    char text[64];
    if (ipv4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[12], address[13], address[14], address[15]);
        return text;
    }
    unsigned groups[8];
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);
    int bestStart = -1;
    // Starting at 1 leaves a single zero group written as "0", and the strict comparison below
    // keeps the first of two equally long runs. Groups 1,0,0,2,0,0,0,3 give "1:0:0:2::3".
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // The loop's own increment skips the last group of the run.
            i += bestLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':')
            out += ':';
        std::snprintf(text, sizeof text, "%x", groups[i]);
        out += text;
    }
    return out;
}

bool isSameOrigin(const RequestFacts& request, const ListenAddress& listen)
{
    const std::string origin = listen.origin();
    // When Origin is present it alone decides; Referer counts only in its absence. With neither
    // header the result is false.
    if (!request.origin.empty())
        return request.origin == origin;
    // The added slash ends the port, so an origin on port 808 does not match a referer on port
    // 8080.
    return startsWith(request.referer, origin + "/");
}

} // namespace

// A colon marks IPv6. An IPv4 address gets the mapped prefix, which is what lets both kinds share
// one comparison. On failure `address` may be partly written.
bool parseIpAddress(std::string_view text, IpBytes& address)
{
    if (text.find(':') != std::string_view::npos)
        return parseIpv6(text, address);
    address.fill(0);
    address[10] = 0xFF;
    address[11] = 0xFF;
    return parseIpv4(text, address.data() + 12);
}

std::string ListenAddress::authority() const
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// True for all of 127.x.x.x, also in its mapped IPv6 spelling, and for ::1. A host that is not an
// address gives false.
bool ListenAddress::isLoopback() const
{
    IpBytes address{};
    if (!parseIpAddress(host, address))
        return false;
    if (isMappedIpv4(address))
        return address[12] == 127;
    return std::all_of(address.begin(), address.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
           address[15] == 1;
}

bool ListenAddress::isWildcard() const
{
    IpBytes address{};
    if (!parseIpAddress(host, address))
        return false;
    const auto zero = [](std::uint8_t b) { return b == 0; };
    return std::all_of(address.begin(), address.end(), zero) ||
           (isMappedIpv4(address) && std::all_of(address.begin() + 12, address.end(), zero));
}

bool parseListenAddress(std::string_view text, ListenAddress& address)
{
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:8080" splits into "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    unsigned port = 0;
    if (!parseDecimal(text.substr(colon + 1), 5, 65535, port))
        return false;
    std::string_view host = text.substr(0, colon);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    const bool ipv6 = host.find(':') != std::string_view::npos;
    if (ipv6 != bracketed)
        return false; // an IPv6 address needs its brackets, an IPv4 address has none
    IpBytes bytes{};
    if (!parseIpAddress(host, bytes)) // addresses only: a name could resolve to anything
        return false;
    // `address` is written only after every check has passed, so a failure leaves it as it was.
    address.host = canonicalText(bytes, !ipv6);
    address.port = static_cast<std::uint16_t>(port);
    return true;
}

bool authorityNames(std::string_view authority, const ListenAddress& listen)
{
    // A browser leaves out the default port.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // In "[::1]" the last colon lies inside the brackets and is no port separator, so ":80" is
    // added; in "[::1]:8080" it follows the bracket.
    const bool hasPort =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    ListenAddress named;
    const std::string withPort = hasPort ? std::string(authority) : std::string(authority) + ":80";
    if (!parseListenAddress(withPort, named) || named.port != listen.port)
        return false;
    IpBytes mine{};
    IpBytes theirs{};
    return parseIpAddress(listen.host, mine) && parseIpAddress(named.host, theirs) && mine == theirs;
}

bool tokensEqual(std::string_view expected, std::string_view given)
{
    // Differences are collected without leaving the loop early, so the running time does not tell
    // where the first wrong character is. The size test is what rejects a longer text that merely
    // begins with the expected token.
    unsigned difference = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char other = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(expected[i] ^ other);
    }
    return difference == 0;
}

// These characters need no escaping in a URL, so such a token can be put into a query as it is.
// The 64 hex digits of randomToken() qualify.
bool isUsableToken(std::string_view token)
{
    if (token.size() < 16 || token.size() > 256)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
    });
}

int refusalStatus(const RequestFacts& request, const ListenAddress& listen, std::string_view token)
{
    constexpr int kForbidden = 403;
    if (!authorityNames(request.host, listen))
        return kForbidden;
    if (!tokensEqual(token, givenToken(request)))
        return kForbidden;
    // Reading requests skip this test, because a browser opening a typed address sends neither
    // Origin nor Referer.
    if (request.changesState && !isSameOrigin(request, listen))
        return kForbidden;
    return 0;
}

} // namespace nivo
