/*
 * Supplies the Linux side of capturing: adapters with their addresses, libpcap captures per
 * interface, and port owners from the socket tables. Adapter queries answer from one stored
 * listing that enumerate and refresh replace. The platform hands new captures to the caller's
 * lists and keeps plain pointers to them for statistics; enumerating frame captures clears those
 * pointers, so it has to come before packet captures. A port lookup goes from port to socket inode
 * in a cached reading, then from inode to process, and limits how often misses cause new readings
 * or searches.
 */
#include "capture/linux_capture_platform.h"

#include "capture/packet_classifier.h"
#include "capture/pcap_capture.h"
#include "capture/proc_net_table.h"
#include "capture/proc_sockets.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace nivo {

// What the platform keeps of each capture it made, for the statistics.
class PcapBackend {
public:
    virtual std::string capturedInterface() const = 0;
    virtual CaptureStatistics statistics() const = 0;

protected:
    // Protected and not virtual: a capture cannot be deleted through this interface, as its owner
    // holds it as a FrameCapture or PacketCapture.
    ~PcapBackend() = default;
};

namespace {

// Opens and closes a batch of the sink around each run of frames one read of the ring delivers.
PcapCapture::BatchEdge batchEdge(CaptureSink& sink)
{
    // The sink is held by reference, so it must live as long as the capture that uses this
    // function.
    return [&sink](bool starts) {
        if (starts)
            sink.beginBatch();
        else
            sink.endBatch();
    };
}

// One interface's capture as both kinds of backend run it: by name, with the reason of a failed start.
class InterfaceCapture {
public:
    explicit InterfaceCapture(std::string name) : name_(std::move(name)) {}

    // Passes the capture's result on unchanged. The failure text is emptied on success, which
    // removes an earlier reason, and also when the right to capture was lacking; for other
    // failures it holds the error.
    int start(PcapCapture::Delivery delivery, PcapCapture::Sink sink, PcapCapture::BatchEdge edge)
    {
        std::string error;
        const int started = capture_.start(name_, delivery, std::move(sink), &error, std::move(edge));
        failure_ = started == 1 || capture_.lackedRight() ? "" : error;
        return started;
    }
    int stop()
    {
        // Asked before stopping, because afterwards the answer would be lost. The result is 1 when
        // this call ended a running capture and 0 when there was none.
        const bool wasRunning = capture_.running();
        capture_.stop();
        return wasRunning ? 1 : 0;
    }
    const std::string& name() const { return name_; }
    String failure() const { return String(failure_); }
    String waitingReason() const { return String(capture_.waitingReason()); }
    void setLinkProblem(const String& reason) { capture_.setLinkProblem(reason.str()); }
    CaptureStatistics statistics() const { return capture_.statistics(); }

private:
    std::string name_;
    std::string failure_;
    PcapCapture capture_;
};

// Whole frames of an interface with an Ethernet header.
class PcapFrameCapture final : public FrameCapture, public PcapBackend {
public:
    // Copies what it needs, because the listing that holds the interface ends with the
    // enumeration.
    explicit PcapFrameCapture(const LinuxInterface& known) : capture_(known.name), mac_(known.mac) {}

    std::string capturedInterface() const override { return capture_.name(); }
    CaptureStatistics statistics() const override { return capture_.statistics(); }
    String interfaceName() const override { return String(capture_.name()); }
    String startFailure() const override { return capture_.failure(); }
    String waitingReason() const override { return capture_.waitingReason(); }
    void setLinkProblem(const String& reason) override { capture_.setLinkProblem(reason); }

    int start(CaptureSink& sink, MonitorObject& context) override
    {
        return capture_.start(
            PcapCapture::Delivery::EthernetFrames,
            [&sink, &context](const std::uint8_t* frame, std::size_t captured, std::size_t wireLength) {
                // The frame kind is judged from the captured bytes alone, while the length on the
                // wire is passed separately because the captured part can be shorter.
                sink.onFrame(frame, captured, wireLength, isEthernetIIFrame(frame, captured), context);
            },
            batchEdge(sink));
    }
    void stop() override { capture_.stop(); }
    std::array<std::uint8_t, 6> macAddress() const override { return mac_; } // as enumerated

private:
    InterfaceCapture capture_;
    std::array<std::uint8_t, 6> mac_;
};

// The IP datagrams of one interface without its link header: the only way into interfaces that have
// no Ethernet header (tun, WireGuard, PPP), and the fallback for the others.
class PcapPacketCapture final : public PacketCapture, public PcapBackend {
public:
    explicit PcapPacketCapture(const LinuxInterface& known) : capture_(known.name)
    {
        if (!known.ipv4Addresses.empty())
            firstIpv4_ = known.ipv4Addresses.front();
        for (const auto& text : known.ipv6Addresses) {
            std::array<std::uint8_t, 16> bytes{};
            if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
                ipv6_.push_back(bytes);
        }
    }

    std::string capturedInterface() const override { return capture_.name(); }
    CaptureStatistics statistics() const override { return capture_.statistics(); }
    String interfaceName() const override { return String(capture_.name()); }
    String startFailure() const override { return capture_.failure(); }
    String waitingReason() const override { return capture_.waitingReason(); }
    void setLinkProblem(const String& reason) override { capture_.setLinkProblem(reason); }

    int start(CaptureSink& sink, MonitorObject& context) override
    {
        return capture_.start(
            PcapCapture::Delivery::IpDatagrams,
            [&sink, &context](const std::uint8_t* packet, std::size_t captured, std::size_t wireLength) {
                sink.onPacket(packet, captured, wireLength, context);
            },
            batchEdge(sink));
    }
    int stop() override { return capture_.stop(); }
    String addressText() const override { return String(firstIpv4_); }
    // False without touching the address when the interface had no IPv4 address at enumeration.
    bool ipv4Address(std::array<std::uint8_t, 4>& address) const override
    {
        return !firstIpv4_.empty() && inet_pton(AF_INET, firstIpv4_.c_str(), address.data()) == 1;
    }
    std::vector<std::array<std::uint8_t, 16>> ipv6Addresses() const override { return ipv6_; }

private:
    InterfaceCapture capture_;
    std::string firstIpv4_;                          // as enumerated; the object follows later changes itself
    std::vector<std::array<std::uint8_t, 16>> ipv6_; // as enumerated
};

// The pointer leads into the map, so for latest_ it may be used only while lock_ is held: a
// refresh replaces the whole map.
const LinuxInterface* findInterface(const InterfacesByName& interfaces, const std::string& name)
{
    const auto found = interfaces.find(name);
    return found == interfaces.end() ? nullptr : &found->second;
}

} // namespace

// The key is copied before the interface is moved, since a pair builds its first member first. If
// a name occurs twice, the first one listed stays.
InterfacesByName interfacesByName(std::vector<LinuxInterface> interfaces)
{
    InterfacesByName byName;
    byName.reserve(interfaces.size());
    for (auto& known : interfaces)
        byName.emplace(known.name, std::move(known));
    return byName;
}

bool LinuxAdapterSource::enumerate(ObjectList<AdapterEntry>& entries)
{
    // Listed before the lock is taken, so queries from other threads do not wait for the system
    // calls.
    std::vector<LinuxInterface> interfaces = listInterfaces();
    for (const auto& known : interfaces) {
        auto* entry = new AdapterEntry;
        entry->description = known.name.c_str();
        entry->adapterName = known.name.c_str();
        entry->connectionName = known.alias.c_str();
        entry->adapterIndex = known.index;
        entry->interfaceRow = static_cast<std::int32_t>(known.index);
        if (known.hasMac)
            entry->mac = known.mac;
        // The list receives the entry, and prepending leaves the entries in the reverse of the
        // listing's order.
        entries.prepend(entry);
    }
    // Taken now, because the vector is moved from below. An empty listing still replaces the
    // previous one, so old interfaces stop answering.
    const bool any = !interfaces.empty();
    const std::lock_guard<std::mutex> guard(lock_);
    latest_ = interfacesByName(std::move(interfaces));
    return any;
}

void LinuxAdapterSource::refresh()
{
    InterfacesByName fresh = interfacesByName(listInterfaces());
    const std::lock_guard<std::mutex> guard(lock_);
    latest_ = std::move(fresh);
}

bool LinuxAdapterSource::getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address,
                                        String& mask)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const LinuxInterface* known = findInterface(latest_, entry.adapterName.str());
    if (!known || n >= known->ipv4Addresses.size() || known->ipv4Addresses[n] == "0.0.0.0")
        return false;
    address = known->ipv4Addresses[n].c_str();
    mask.clear();
    return true;
}

bool LinuxAdapterSource::getIpv6Address(const AdapterEntry& entry, std::uint32_t n, String& address)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const LinuxInterface* known = findInterface(latest_, entry.adapterName.str());
    if (!known || n >= known->ipv6Addresses.size())
        return false;
    address = known->ipv6Addresses[n].c_str();
    return true;
}

bool LinuxAdapterSource::currentLocalAddresses(const AdapterEntry& entry, LocalAddresses& addresses)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const LinuxInterface* known = findInterface(latest_, entry.adapterName.str());
    if (!known)
        return false;
    addresses.hasMac = known->hasMac;
    addresses.mac = known->mac;
    // Only the first IPv4 address is reported, and text that does not parse counts as none.
    addresses.hasIpv4 = !known->ipv4Addresses.empty() &&
                        inet_pton(AF_INET, known->ipv4Addresses.front().c_str(), addresses.ipv4.data()) == 1;
    addresses.listsIpv6 = true;
    for (const std::string& text : known->ipv6Addresses) {
        std::array<std::uint8_t, 16> address{};
        // A scope suffix would make inet_pton fail, so "fe80::1%eth0" is parsed as "fe80::1".
        // Without a '%' the search gives npos and the whole text is used.
        if (inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), address.data()) == 1)
            addresses.ipv6.push_back(address);
    }
    return true;
}

String LinuxAdapterSource::linkProblem(const AdapterEntry& entry)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const LinuxInterface* known = findInterface(latest_, entry.adapterName.str());
    return known ? String(known->linkProblem()) : String();
}

// An interface can appear twice, once for its frame capture and once for its packet capture, so
// the result is a list of pairs and not a map.
std::vector<std::pair<std::string, CaptureStatistics>> LinuxCapturePlatform::captureStatistics() const
{
    std::vector<std::pair<std::string, CaptureStatistics>> result;
    for (const PcapBackend* backend : made_)
        result.emplace_back(backend->capturedInterface(), backend->statistics());
    return result;
}

// Interfaces in use with an Ethernet header that libpcap can open.
bool LinuxCapturePlatform::enumerateFrameCaptures(ObjectList<FrameCapture>& captures)
{
    // Cleared before anything can fail, so pointers from an earlier enumeration do not remain when
    // libpcap cannot list its devices.
    made_.clear();
    char error[PCAP_ERRBUF_SIZE];
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0)
        return false;
    const InterfacesByName interfaces = interfacesByName(listLinuxInterfaces());
    bool any = false;
    for (const pcap_if_t* device = devices; device; device = device->next) {
        const LinuxInterface* known = findInterface(interfaces, device->name);
        // The libpcap list also names devices that are not interfaces, such as "any"; these have
        // no match in the system's listing and are skipped.
        if (!known || !known->inUse() || !known->hasEthernetHeader())
            continue;
        auto* capture = new PcapFrameCapture(*known);
        made_.push_back(capture);
        captures.prepend(capture);
        any = true;
    }
    pcap_freealldevs(devices);
    return any;
}

// One per interface in use. The capture manager attaches them to the interfaces the frame captures
// left.
bool LinuxCapturePlatform::enumeratePacketCaptures(ObjectList<PacketCapture>& captures)
{
    bool any = false;
    for (const auto& known : listLinuxInterfaces()) {
        if (!known.inUse())
            continue;
        auto* capture = new PcapPacketCapture(known);
        // Added to the frame captures already noted, without clearing, so the statistics cover
        // both kinds.
        made_.push_back(capture);
        captures.prepend(capture);
        any = true;
    }
    return any;
}

namespace {

// Null means no row, which differs from a row whose inode is 0. The range check comes before the
// narrowing cast: port 65616 would otherwise be looked up as 80. The pointer is good until the
// snapshot is read again.
const std::uint64_t* findInode(const PortSockets& sockets, std::uint32_t port, IpFamily family)
{
    const auto& inodes = family == IpFamily::V6 ? sockets.ipv6 : sockets.ipv4;
    const auto row = port <= 0xFFFF ? inodes.find(static_cast<std::uint16_t>(port)) : inodes.end();
    return row == inodes.end() ? nullptr : &row->second;
}

} // namespace

// The time is the one the lookup began with, so a reading is not taken for younger than its
// contents. A failed reading is marked as taken too, and so is not repeated by every lookup.
void ProcPortOwnerTable::read(Snapshot& snapshot, bool isTcp, std::uint64_t now)
{
    snapshot.taken = true;
    snapshot.takenAt = now;
    snapshot.sockets = {};
    snapshot.readable = source_.readSockets(isTcp, snapshot.sockets);
}

ProcPortOwnerTable::Snapshot& ProcPortOwnerTable::youngSnapshot(bool isTcp, std::uint64_t now)
{
    Snapshot& snapshot = snapshots_[isTcp ? 1 : 0];
    // A reading taken at 1000 still answers at 1499 and is replaced at 1500.
    if (!snapshot.taken || now - snapshot.takenAt >= kSnapshotLifetime)
        read(snapshot, isTcp, now);
    return snapshot;
}

// Gives 0 when no holder is known. After a search that failed at 1000, a call at 1009 answers 0 at
// once and one at 1010 searches again, so packets of a socket without a visible holder do not each
// cost a search.
std::int64_t ProcPortOwnerTable::holderOf(std::uint64_t inode, std::uint64_t now)
{
    const auto failed = unfound_.find(inode);
    if (failed != unfound_.end() && now - failed->second < kMissRereadInterval)
        return 0;
    const std::int64_t holder = holders_.find(inode, now);
    if (holder != 0) {
        unfound_.erase(inode);
        return holder;
    }
    // Forgetting all failures bounds the memory and costs no more than some searches repeated
    // early.
    if (unfound_.size() >= kMaxUnfound)
        unfound_.clear();
    unfound_[inode] = now;
    return 0;
}

// Also records the miss, so it is to be called once per miss. With a reading from 1000 and a first
// miss at 1020 it says true; after the new reading at 1020, a miss at 1030 keeps 1020 as its first
// and says false, so the tables are left alone.
bool ProcPortOwnerTable::missedSince(const Snapshot& snapshot, std::uint32_t port, bool isTcp,
                                     IpFamily family, std::uint64_t now)
{
    if (missed_.size() >= kMaxMissedPorts)
        missed_.clear();
    const auto [entry, added] = missed_.try_emplace(portKey(port, isTcp, family));
    Misses& misses = entry->second;
    // Compared with the previous miss before that is overwritten: a last miss at 1030 followed by
    // one at 1530 starts a new series.
    if (added || now - misses.last >= kSnapshotLifetime)
        misses.first = now;
    misses.last = now;
    return snapshot.takenAt < misses.first;
}

// Answers kNoTable when the tables cannot be read, kNoRow when the port is absent or the reading
// is too old for the connection, 0 when the socket has no known holder, and otherwise the process.
// The lock is held throughout, as the snapshot and the pointers into it are shared.
std::int64_t ProcPortOwnerTable::findPortOwnerSince(std::uint32_t port, bool isTcp, IpFamily family,
                                                    std::uint64_t startedAt)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Read once, under the lock, so that it is not earlier than a time another thread has just
    // stored; the unsigned age differences could wrap otherwise.
    const std::uint64_t now = clock_.now();
    Snapshot& snapshot = youngSnapshot(isTcp, now);
    if (!snapshot.readable)
        return kNoTable;
    const std::uint64_t interval = isTcp ? tcpMissRereadInterval_ : kMissRereadInterval;
    // Equal times count as too old, since the reading may have come first within that millisecond.
    // With both at 1000 and an interval of 10, a lookup at 1004 gives kNoRow and one at 1010 reads
    // again.
    if (startedAt != 0 && snapshot.takenAt <= startedAt) {
        if (now - snapshot.takenAt < interval)
            return kNoRow; // never the process of the port's older socket
        read(snapshot, isTcp, now);
        if (!snapshot.readable)
            return kNoTable;
    }
    const std::uint64_t* inode = findInode(snapshot.sockets, port, family);
    // The age is tested first, so a miss within the interval is not recorded and a later one can
    // still count as the first. After the reading just above this cannot cause a second one,
    // because that reading was taken at the current time.
    if (!inode && now - snapshot.takenAt >= interval && missedSince(snapshot, port, isTcp, family, now)) {
        read(snapshot, isTcp, now); // the socket may be younger than the reading
        inode = snapshot.readable ? findInode(snapshot.sockets, port, family) : nullptr;
    }
    // Tested again because the second reading may have failed.
    if (!inode)
        return snapshot.readable ? kNoRow : kNoTable;
    if (*inode == 0)
        return 0; // a closing connection no process holds
    return holderOf(*inode, now);
}

// The name is left unchanged when none is found.
bool ProcProcessImageNames::imageName(std::uint32_t processId, String& name)
{
    const std::string found = procImageName(processId);
    if (found.empty())
        return false;
    name = found.c_str();
    return true;
}

} // namespace nivo
