/*
 * Keeps a socket address as raw bytes with a length, where length 0 means empty whatever the bytes
 * hold. fromText picks one resolver by which functions the system offers, and each route ends in
 * assign, which checks the length and copies. toText and setPort then go by the family stored in
 * those bytes.
 */
#include "capture/socket_address.h"

#include <cstring>
#include <vector>

namespace nivo {

int SocketAddress::family() const
{
    return empty() ? AF_UNSPEC : get()->sa_family;
}

bool SocketAddress::assign(const sockaddr* address, std::size_t length)
{
    // Cleared before the checks, so refused input leaves the address empty and not with its former
    // value.
    clear();
    if (!address || length == 0 || length > kCapacity)
        return false;
    std::memcpy(bytes_.data(), address, length);
    length_ = length;
    return true;
}

bool SocketAddress::fromText(const char* text, const NameResolution& names)
{
    clear();
    if (!text)
        return false;
    // The choice depends on which functions exist, not on their success: a name that getaddrinfo
    // cannot resolve is not tried with the older functions.
    if (names.hasAddrInfo()) {
        addrinfo* results = nullptr;
        if (names.getAddrInfo(text, nullptr, nullptr, &results) != 0 || !results)
            return false;
        const addrinfo* chosen = nullptr;
        // For the results IPv6 A, IPv6 B, IPv4 C this picks C; without C it picks B.
        for (const addrinfo* result = results; result; result = result->ai_next) {
            if (result->ai_family == AF_INET) {
                chosen = result;
                break;
            }
            if (result->ai_family == AF_INET6)
                chosen = result;  // the last IPv6 result, unless an IPv4 one comes
        }
        // assign copies the bytes, so the list can be freed right after, whether or not a result
        // was chosen.
        const bool found = chosen && assign(chosen->ai_addr, chosen->ai_addrlen);
        names.freeAddrInfo(results);
        return found;
    }
    if (names.stringToAddress) {
        std::vector<char> copy(text, text + std::strlen(text) + 1);  // the function takes a writable text
        const INT family = std::strchr(text, '.') ? AF_INET : AF_INET6;
        sockaddr_storage storage{};
        // Goes in as the room in storage and comes back as the length of the address written.
        INT size = sizeof storage;
        if (names.stringToAddress(copy.data(), family, nullptr, reinterpret_cast<sockaddr*>(&storage), &size) != 0)
            return false;
        return assign(reinterpret_cast<sockaddr*>(&storage), static_cast<std::size_t>(size));
    }
    const unsigned long address = inet_addr(text);
    if (address == INADDR_NONE)
        return false;
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_addr.s_addr = address;
    return assign(reinterpret_cast<sockaddr*>(&ipv4), sizeof ipv4);
}

String SocketAddress::toText(const NameResolution& names) const
{
    if (family() == AF_INET) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, bytes_.data(), sizeof ipv4);
        return String(inet_ntoa(ipv4.sin_addr));
    }
    if (empty() || !names.addressToString)
        return String();
    char text[128] = {};
    DWORD size = sizeof text;
    if (names.addressToString(const_cast<sockaddr*>(get()), static_cast<DWORD>(length_), nullptr, text, &size) != 0)
        return String();
    return String(text);
}

void SocketAddress::setPort(std::uint16_t port)
{
    // Network order puts the high byte first: port 8080 (0x1F90) is stored as 1F 90. An empty
    // address or one of another family is left as it is.
    const u_short networkPort = htons(port);
    if (family() == AF_INET)
        std::memcpy(bytes_.data() + offsetof(sockaddr_in, sin_port), &networkPort, sizeof networkPort);
    else if (family() == AF_INET6)
        std::memcpy(bytes_.data() + offsetof(sockaddr_in6, sin6_port), &networkPort, sizeof networkPort);
}

}  // namespace nivo
