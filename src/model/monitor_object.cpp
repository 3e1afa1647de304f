/*
 * Keeps an adapter's MAC and IPv4 address in one atomic word each, so a reader racing a setter
 * gets the old or the new address, never a mixture. Setters pack the bytes, getters unpack them,
 * and the comparisons pack the candidate and compare whole words.
 */
#include "model/monitor_object.h"

namespace nivo {

namespace {

template <std::size_t Size> std::uint64_t packAddress(const std::uint8_t* bytes)
{
    std::uint64_t word = 1; // the presence bit, shifted above the address bytes
    for (std::size_t i = 0; i < Size; ++i)
        word = (word << 8) | bytes[i];
    return word;
}

template <std::size_t Size> std::array<std::uint8_t, Size> unpackAddress(std::uint64_t word)
{
    std::array<std::uint8_t, Size> bytes{};
    // Fills from the last byte backwards and stops before the presence bit. An unknown address
    // comes out as all zeros, so hasLocalMac or hasLocalIpv4 must tell the two apart.
    for (std::size_t i = Size; i-- > 0; word >>= 8)
        bytes[i] = static_cast<std::uint8_t>(word & 0xFF);
    return bytes;
}

} // namespace

void MonitorObject::setLocalMac(const std::array<std::uint8_t, 6>& mac)
{
    localMac_.store(packAddress<6>(mac.data()), std::memory_order_relaxed);
}

void MonitorObject::setLocalIpv4(const std::array<std::uint8_t, 4>& address)
{
    localIpv4_.store(packAddress<4>(address.data()), std::memory_order_relaxed);
}

void MonitorObject::forgetLocalAddresses()
{
    localMac_.store(0, std::memory_order_relaxed);
    localIpv4_.store(0, std::memory_order_relaxed);
}

std::array<std::uint8_t, 6> MonitorObject::localMac() const
{
    return unpackAddress<6>(localMac_.load(std::memory_order_relaxed));
}

std::array<std::uint8_t, 4> MonitorObject::localIpv4() const
{
    return unpackAddress<4>(localIpv4_.load(std::memory_order_relaxed));
}

bool MonitorObject::isLocalMac(const std::uint8_t* address) const
{
    const std::uint64_t own = localMac_.load(std::memory_order_relaxed);
    return own != 0 && own == packAddress<6>(address);
}

bool MonitorObject::isLocalIpv4(const std::uint8_t* address) const
{
    const std::uint64_t own = localIpv4_.load(std::memory_order_relaxed);
    return own != 0 && own == packAddress<4>(address);
}

} // namespace nivo
