/*
 * Draws 32 bytes from the kernel's random source and returns them as 64 lowercase hex digits, or
 * an empty string when fewer bytes arrive.
 */
#include "web/request_guard.h"

#include <sys/random.h>

#include <array>
#include <cstdio>

namespace nivo {

std::string randomToken()
{
    std::array<unsigned char, 32> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return {};
    std::string token;
    for (const unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        token += digits;
    }
    return token;
}

} // namespace nivo
