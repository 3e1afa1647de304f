#include "capture/linux_interfaces.h"

#include "base/file.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace nivo {

namespace {

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::string firstLine(const std::string& path)
{
    std::string text;
    if (!readWholeFile(path.c_str(), text))
        return {};
    return text.substr(0, text.find('\n'));
}

LinuxInterface& interfaceNamed(std::vector<LinuxInterface>& interfaces, const std::string& name)
{
    for (auto& known : interfaces) {
        if (known.name == name)
            return known;
    }
    LinuxInterface fresh;
    fresh.name = name;
    const std::string alias = firstLine("/sys/class/net/" + name + "/ifalias");
    fresh.alias = alias.empty() ? name : alias;
    fresh.hasMac = parseMacText(firstLine("/sys/class/net/" + name + "/address"), fresh.mac);
    interfaces.push_back(fresh);
    return interfaces.back();
}

} // namespace

bool parseMacText(const std::string& text, std::array<std::uint8_t, 6>& mac)
{
    unsigned bytes[6];
    char extra = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &extra) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    return true;
}

std::vector<LinuxInterface> listLinuxInterfaces()
{
    std::vector<LinuxInterface> interfaces;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return interfaces;
    const std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
    for (const ifaddrs* entry = raw; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        LinuxInterface& known = interfaceNamed(interfaces, entry->ifa_name);
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            known.ipv4Addresses.emplace_back(text);
    }
    return interfaces;
}

int NetlinkAddressWatcher::start(std::function<void()> onChange)
{
    stop();
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0)
        return 0;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(socket_);
        socket_ = -1;
        return 0;
    }
    onChange_ = std::move(onChange);
    return thread_.start([this](Thread& self) { return watch(self); });
}

int NetlinkAddressWatcher::watch(Thread& self)
{
    while (!self.stopRequested()) {
        pollfd descriptor{socket_, POLLIN, 0};
        const int ready = poll(&descriptor, 1, 500); // short slices, so a stop is seen quickly
        if (ready <= 0)
            continue;
        char buffer[8192];
        const ssize_t size = recv(socket_, buffer, sizeof buffer, 0);
        if (size <= 0)
            continue;
        bool changed = false;
        int left = static_cast<int>(size);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == RTM_NEWADDR || message->nlmsg_type == RTM_DELADDR)
                changed = true;
        }
        if (changed)
            onChange_();
    }
    return 14;
}

void NetlinkAddressWatcher::stop()
{
    if (thread_.running()) {
        thread_.requestStop();
        thread_.waitForEnd(0);
    }
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

} // namespace nivo
