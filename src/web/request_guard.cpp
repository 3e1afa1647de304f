#include "web/request_guard.h"

#include <algorithm>
#include <cctype>

namespace nivo {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The token of the request: "Authorization: Bearer TOKEN", else the query parameter.
std::string_view givenToken(const RequestFacts& request)
{
    constexpr std::string_view kBearer = "Bearer ";
    if (startsWith(request.authorization, kBearer))
        return std::string_view(request.authorization).substr(kBearer.size());
    return request.queryToken;
}

bool hostMatches(std::string_view host, const ListenAddress& listen)
{
    if (host == listen.authority())
        return true;
    // A browser leaves out the default port.
    return listen.port == 80 && host == listen.authority().substr(0, listen.authority().rfind(':'));
}

bool isSameOrigin(const RequestFacts& request, const ListenAddress& listen)
{
    const std::string origin = listen.origin();
    if (!request.origin.empty())
        return request.origin == origin;
    return startsWith(request.referer, origin + "/");
}

} // namespace

std::string ListenAddress::authority() const
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ListenAddress::isLoopback() const
{
    return startsWith(host, "127.") || host == "::1";
}

bool parseListenAddress(std::string_view text, ListenAddress& address)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size() || text.size() - colon - 1 > 5)
        return false;
    unsigned port = 0;
    for (const char c : text.substr(colon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535)
        return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return false; // an IPv6 address needs its brackets
    if (host.empty())
        return false;
    for (const char c : host) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':')
            return false; // addresses only: a name could resolve to anything
    }
    address.host = std::string(host);
    address.port = static_cast<std::uint16_t>(port);
    return true;
}

bool tokensEqual(std::string_view expected, std::string_view given)
{
    unsigned difference = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char other = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(expected[i] ^ other);
    }
    return difference == 0;
}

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
    if (!hostMatches(request.host, listen))
        return kForbidden;
    if (!tokensEqual(token, givenToken(request)))
        return kForbidden;
    if (request.changesState && !isSameOrigin(request, listen))
        return kForbidden;
    return 0;
}

} // namespace nivo
