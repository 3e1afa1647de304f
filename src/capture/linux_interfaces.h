#pragma once
// The network interfaces of this machine as Linux reports them, and a watch on their addresses.
#include "base/thread.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nivo {

struct LinuxInterface {
    std::string name;  // "eth0"
    std::string alias; // ifalias, or the name when none is set
    std::array<std::uint8_t, 6> mac{};
    bool hasMac = false;                    // Ethernet-like interfaces
    std::vector<std::string> ipv4Addresses; // dotted text, in the kernel's order
};

// Every interface with its MAC and IPv4 addresses (getifaddrs and /sys/class/net).
std::vector<LinuxInterface> listLinuxInterfaces();

// Parses "aa:bb:cc:dd:ee:ff"; false for anything else.
bool parseMacText(const std::string& text, std::array<std::uint8_t, 6>& mac);

// Calls `onChange` on its own thread whenever an IPv4 address is added or removed (netlink).
class NetlinkAddressWatcher {
public:
    NetlinkAddressWatcher() = default;
    ~NetlinkAddressWatcher() { stop(); }
    NetlinkAddressWatcher(const NetlinkAddressWatcher&) = delete;
    NetlinkAddressWatcher& operator=(const NetlinkAddressWatcher&) = delete;

    int start(std::function<void()> onChange); // 0 when the notification socket cannot be made
    void stop();                               // returns within about a second
    bool running() const { return thread_.running(); }

private:
    int watch(Thread& self);

    int socket_ = -1;
    std::function<void()> onChange_;
    Thread thread_;
};

} // namespace nivo
