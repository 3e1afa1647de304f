#pragma once
// The network interfaces of this machine as Linux reports them, and a watch on their addresses.
#include "base/thread.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nivo {

// Why a link cannot carry traffic: switched off (`ip link set … down`), or switched on without a
// working link beneath (a cable out, a veth whose peer is down, a tun no program holds).
inline constexpr const char* kInterfaceDown = "interface is down";
inline constexpr const char* kNoCarrier = "no carrier";

struct LinuxInterface {
    std::string name;  // "eth0"
    std::string alias; // ifalias, or the name when none is set
    unsigned index = 0;
    unsigned linkType = 0; // ARPHRD_*: 1 Ethernet, 772 loopback, 65534 none (tun, WireGuard), 512 PPP
    std::array<std::uint8_t, 6> mac{};
    bool hasMac = false;                    // a 6-byte hardware address (all zero for loopback)
    bool up = false;                        // switched on (IFF_UP), whether or not a link is there
    bool running = false;                   // IFF_RUNNING: switched on, and its link works
    std::vector<std::string> ipv4Addresses; // dotted text, in the kernel's order
    std::vector<std::string> ipv6Addresses; // global ones first, then link-local ones

    // Interfaces whose captures carry an Ethernet header: Ethernet-like ones and loopback.
    bool hasEthernetHeader() const { return linkType == 1 || linkType == 772; }
    // Switched on or addressed: what the user set up, not a spare device left off (ifb, sit0).
    bool inUse() const { return up || !ipv4Addresses.empty() || !ipv6Addresses.empty(); }
    // kInterfaceDown, kNoCarrier, or empty when the link works.
    const char* linkProblem() const { return !up ? kInterfaceDown : !running ? kNoCarrier : ""; }
};

// Every interface with its link type, MAC and addresses (one getifaddrs, plus the alias from
// /sys/class/net), in the kernel's order.
std::vector<LinuxInterface> listLinuxInterfaces();

// Parses "aa:bb:cc:dd:ee:ff"; false for anything else.
bool parseMacText(const std::string& text, std::array<std::uint8_t, 6>& mac);

// Calls `onChange` on its own thread whenever an address is added or removed or an interface changes
// (up, down, a new MAC, added, removed), through netlink.
class NetlinkAddressWatcher {
public:
    NetlinkAddressWatcher() = default;
    ~NetlinkAddressWatcher() { stop(); }
    NetlinkAddressWatcher(const NetlinkAddressWatcher&) = delete;
    NetlinkAddressWatcher& operator=(const NetlinkAddressWatcher&) = delete;

    int start(std::function<void()> onChange); // 0 when the notification socket cannot be made
    void stop();
    bool running() const { return thread_.running(); }

private:
    int watch(Thread& self);
    bool drainChanges();

    int socket_ = -1;
    std::function<void()> onChange_;
    Event stopping_; // set by stop, so that the watch needs no time-out
    Thread thread_;
};

} // namespace nivo
