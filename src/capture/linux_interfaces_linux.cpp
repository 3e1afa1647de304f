/*
 * Builds a snapshot of the machine's network interfaces and runs a watch that tells when they
 * change. The snapshot walks getifaddrs' entries: link entries give the hardware facts, address
 * entries are attached by name to the same records, and aliases are read from sysfs at the end.
 * The watch joins netlink's link and address groups, and its thread sleeps on the socket and a
 * stop event together. A change reaches the callback as a bare call, so a receiver that wants
 * details must take a new snapshot.
 */
#include "capture/linux_interfaces.h"

#include "base/file.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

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

// Builds the list from getifaddrs' entries, finding each interface by name in constant time.
class InterfaceList {
public:
    // Finds or creates the entry of that name. The map keeps positions, not pointers, because the
    // vector moves its elements when it grows; the returned reference likewise holds only until a
    // new name is added. With "lo" at 0 and "eth0" at 1, asking for "lo" again adds nothing and
    // gives entry 0.
    LinuxInterface& named(const std::string& name)
    {
        const auto [position, added] = positions_.emplace(name, interfaces_.size());
        if (added) {
            interfaces_.emplace_back();
            interfaces_.back().name = name;
        }
        return interfaces_[position->second];
    }
    // An address entry carries its label as name ("eth0:1" for an address added with that label);
    // a label always begins with the name of its interface.
    LinuxInterface& holderOf(const std::string& label)
    {
        const auto found = positions_.find(label);
        if (found != positions_.end())
            return interfaces_[found->second];
        // "eth0:1" becomes "eth0"; a label without a colon stays whole, because substr accepts
        // npos as its length.
        return named(label.substr(0, label.find(':')));
    }
    std::vector<LinuxInterface> take() { return std::move(interfaces_); }

private:
    std::vector<LinuxInterface> interfaces_;
    std::unordered_map<std::string, std::size_t> positions_;
};

void addLink(LinuxInterface& known, const sockaddr_ll& link, unsigned flags)
{
    known.up = (flags & IFF_UP) != 0;
    known.running = (flags & IFF_RUNNING) != 0; // the kernel sets it only while the link's state is up
    known.index = static_cast<unsigned>(link.sll_ifindex);
    known.linkType = link.sll_hatype;
    // With another address length the array stays zero, so hasMac must be asked before mac is
    // used.
    known.hasMac = link.sll_halen == 6;
    if (known.hasMac)
        std::memcpy(known.mac.data(), link.sll_addr, 6);
}

std::string addressText(int family, const void* address)
{
    char text[INET6_ADDRSTRLEN] = "";
    return inet_ntop(family, address, text, sizeof text) ? text : "";
}

} // namespace

bool parseMacText(const std::string& text, std::array<std::uint8_t, 6>& mac)
{
    unsigned bytes[6];
    char extra = 0;
    // The trailing %c is there to fail: "aa:bb:cc:dd:ee:ff0" fills it and gives 7 conversions, and
    // a text cut short gives fewer than 6. `mac` is not touched in either case.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &extra) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    return true;
}

std::vector<LinuxInterface> listLinuxInterfaces()
{
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return {};
    // Frees the list on every way out; names and addresses are copied into strings before that.
    const std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
    InterfaceList interfaces;
    std::vector<std::pair<LinuxInterface*, std::string>> linkLocal;
    for (const ifaddrs* entry = raw; entry; entry = entry->ifa_next) {
        // getifaddrs gives a null address for an entry that has none.
        if (!entry->ifa_name || !entry->ifa_addr)
            continue;
        switch (entry->ifa_addr->sa_family) {
        case AF_PACKET:
            addLink(interfaces.named(entry->ifa_name), *reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr),
                    entry->ifa_flags);
            break;
        case AF_INET: {
            const auto& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            interfaces.holderOf(entry->ifa_name).ipv4Addresses.push_back(addressText(AF_INET, &address));
            break;
        }
        case AF_INET6: {
            const auto& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            LinuxInterface& holder = interfaces.holderOf(entry->ifa_name);
            // Link-local addresses wait here until the walk ends, because the kernel may list one
            // before a global address of the same interface.
            if (IN6_IS_ADDR_LINKLOCAL(&address))
                linkLocal.emplace_back(&holder, addressText(AF_INET6, &address));
            else
                holder.ipv6Addresses.push_back(addressText(AF_INET6, &address));
            break;
        }
        default:
            break;
        }
    }
    for (auto& [holder, text] : linkLocal)
        holder->ipv6Addresses.push_back(std::move(text));
    std::vector<LinuxInterface> result = interfaces.take();
    for (auto& known : result) {
        // An unreadable or empty alias file gives an empty line, and the interface's own name is
        // used instead.
        const std::string alias = firstLine("/sys/class/net/" + known.name + "/ifalias");
        known.alias = alias.empty() ? known.name : alias;
    }
    return result;
}

int NetlinkAddressWatcher::start(std::function<void()> onChange)
{
    // Ends an earlier watch first, so that a second start does not leak its socket or replace the
    // callback under a running thread.
    stop();
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0)
        return 0;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(socket_);
        socket_ = -1;
        return 0;
    }
    onChange_ = std::move(onChange);
    if (!stopping_.create(true, false)) {
        ::close(socket_);
        socket_ = -1;
        return 0;
    }
    // Started last, because the thread uses the socket, the callback and the event from its first
    // moment.
    return thread_.start([this](Thread& self) { return watch(self); });
}

int NetlinkAddressWatcher::watch(Thread& self)
{
    // Asleep until a notice or the stop arrives: no periodic wake-ups while nothing changes.
    while (!self.stopRequested()) {
        // The stop is tested again after waking, since the wait may have ended because of it.
        if (wait(stopping_, kInfinite, socket_) && !self.stopRequested() && drainChanges())
            onChange_();
    }
    return 14;
}

// Reads every notice waiting, so that a burst (a VPN coming up, many interfaces made at once) gives
// one refresh. True when one of them is a change of an address or an interface.
bool NetlinkAddressWatcher::drainChanges()
{
    bool changed = false;
    char buffer[8192];
    for (;;) {
        // MSG_DONTWAIT makes the read fail once the queue is empty, which is how the loop ends.
        const ssize_t size = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size < 0 && errno == ENOBUFS) {
            changed = true; // the kernel dropped notices it could not queue
            continue;
        }
        if (size <= 0)
            return changed;
        int left = static_cast<int>(size);
        // One read can hold several messages; NLMSG_NEXT lowers `left` as it steps, and NLMSG_OK
        // stops at a remainder too short for a message.
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            const auto type = message->nlmsg_type;
            changed |=
                type == RTM_NEWADDR || type == RTM_DELADDR || type == RTM_NEWLINK || type == RTM_DELLINK;
        }
    }
}

void NetlinkAddressWatcher::stop()
{
    if (thread_.running()) {
        // The request comes before the event, so that the woken thread already sees it. The event
        // and the socket are closed only after the wait for the thread, which sleeps on both.
        thread_.requestStop();
        stopping_.set();
        thread_.waitForEnd(0);
    }
    stopping_.close();
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

} // namespace nivo
