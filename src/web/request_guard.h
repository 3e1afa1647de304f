#pragma once
// The rules every request to the web panel passes before it reaches a route: the Host header names the
// listen address (a page of another site that rebinds its name to this address is refused), the token
// of this run comes with it, and a request that changes state comes from a page of this origin.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nivo {

struct ListenAddress {
    std::string host; // an IPv4 or IPv6 address in its canonical spelling, without brackets
    std::uint16_t port = 0;

    // "127.0.0.1:8080", "[::1]:8080".
    std::string authority() const;
    std::string origin() const { return "http://" + authority(); }
    bool isLoopback() const;
    // 0.0.0.0, ::, or an IPv4 wildcard inside IPv6: every interface.
    bool isWildcard() const;
};

// "ADDRESS:PORT" (an IPv6 address in brackets); false when it is not one. Port 0 is allowed (any).
// The address is read as an address, whatever its spelling ("127.000.000.001", "[0:0::1]"), and kept
// in its canonical spelling. A part of an IPv4 address with a leading zero is taken only where octal
// and decimal agree ("001", not "010"), since other programs read such parts as octal.
bool parseListenAddress(std::string_view text, ListenAddress& address);

// An address in 16 bytes (IPv4 as ::ffff:a.b.c.d); false when `text` is no IPv4 or IPv6 address.
bool parseIpAddress(std::string_view text, std::array<std::uint8_t, 16>& address);

// `authority` ("HOST[:PORT]", as a Host header or a URL has it) names the listen address, the host
// compared as an address; a missing port is 80.
bool authorityNames(std::string_view authority, const ListenAddress& listen);

// Compares in time that depends on the lengths only, so the answer's timing tells nothing of the token.
bool tokensEqual(std::string_view expected, std::string_view given);

// A token fit for a URL: 16 to 256 characters of letters, digits, '-', '_', '.' and '~'.
bool isUsableToken(std::string_view token);

// What a request brings that the rules look at.
struct RequestFacts {
    bool changesState = false; // a POST
    std::string host;          // the Host header
    std::string authorization; // the Authorization header
    std::string queryToken;    // the "token" query parameter
    std::string origin;        // the Origin header
    std::string referer;       // the Referer header
};

// 0 when the request may go on, else the HTTP status that refuses it (403).
int refusalStatus(const RequestFacts& request, const ListenAddress& listen, std::string_view token);

// A fresh random token of 64 hexadecimal digits; empty when the system gives no random bytes.
std::string randomToken();

} // namespace nivo
