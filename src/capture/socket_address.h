#pragma once
// SocketAddress: a socket address of up to 128 bytes as the system lays it out (Windows only).
#include "base/string.h"
#include "capture/sockets_binding.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace nivo {

class SocketAddress {
public:
    static constexpr std::size_t kCapacity = 128;

    // Resolves the text: getaddrinfo (first IPv4 result, else the last IPv6 one), else
    // WSAStringToAddressA, else inet_addr. False leaves the address empty.
    bool fromText(const char* text, const NameResolution& names);
    // Dotted text for IPv4; WSAAddressToStringA for other families; empty when neither applies.
    String toText(const NameResolution& names) const;
    void setPort(std::uint16_t port);  // IPv4 and IPv6 only
    bool assign(const sockaddr* address, std::size_t length);
    void clear() { length_ = 0; }

    bool empty() const { return length_ == 0; }
    int family() const;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(bytes_.data()); }
    int length() const { return static_cast<int>(length_); }

private:
    alignas(8) std::array<std::uint8_t, kCapacity> bytes_{};
    std::size_t length_ = 0;
};

}  // namespace nivo
