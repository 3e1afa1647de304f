#include "capture/linux_capture_platform.h"

#include "base/file.h"
#include "capture/packet_classifier.h"
#include "capture/pcap_capture.h"
#include "capture/proc_net_table.h"
#include "capture/proc_sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <pcap/pcap.h>

#include <memory>
#include <utility>

namespace nivo {

// What the platform keeps of each capture it made, for the statistics.
class PcapBackend {
public:
    virtual std::string interfaceName() const = 0;
    virtual CaptureStatistics statistics() const = 0;

protected:
    ~PcapBackend() = default;
};

namespace {

// Interfaces whose frames carry an Ethernet header: Ethernet-like ones and loopback.
bool hasEthernetFrames(const std::string& name)
{
    std::string type;
    if (!readWholeFile(("/sys/class/net/" + name + "/type").c_str(), type))
        return false;
    const int arpType = std::atoi(type.c_str());
    return arpType == 1 || arpType == 772; // ARPHRD_ETHER, ARPHRD_LOOPBACK
}

PcapCapture::BatchEdge batchEdge(CaptureSink& sink)
{
    return [&sink](bool starts) {
        if (starts)
            sink.beginBatch();
        else
            sink.endBatch();
    };
}

// Whole frames of one interface.
class PcapFrameCapture final : public FrameCapture, public PcapBackend {
public:
    std::string interfaceName() const override { return interface_.name; }
    CaptureStatistics statistics() const override { return capture_.statistics(); }

    explicit PcapFrameCapture(LinuxInterface known) : interface_(std::move(known)) {}

    int start(CaptureSink& sink, MonitorObject& context) override
    {
        return capture_.start(
            interface_.name, PcapCapture::Delivery::EthernetFrames,
            [&sink, &context](const std::uint8_t* frame, std::size_t captured, std::size_t) {
                sink.onFrame(frame, captured, isEthernetIIFrame(frame, captured), context);
            },
            nullptr, batchEdge(sink));
    }
    void stop() override { capture_.stop(); }
    std::array<std::uint8_t, 6> macAddress() const override { return interface_.mac; }

private:
    LinuxInterface interface_;
    PcapCapture capture_;
};

// The IPv4 datagrams of the interface that holds one local address.
class PcapPacketCapture final : public PacketCapture, public PcapBackend {
public:
    std::string interfaceName() const override { return interface_; }
    CaptureStatistics statistics() const override { return capture_.statistics(); }

    PcapPacketCapture(std::string interfaceName, std::string address, std::array<std::uint8_t, 4> bytes)
        : interface_(std::move(interfaceName)), address_(std::move(address)), bytes_(bytes)
    {
    }

    int start(CaptureSink& sink, MonitorObject& context) override
    {
        return capture_.start(
            interface_, PcapCapture::Delivery::Ipv4Datagrams,
            [&sink, &context](const std::uint8_t* packet, std::size_t captured, std::size_t) {
                sink.onPacket(packet, captured, context);
            },
            nullptr, batchEdge(sink));
    }
    int stop() override
    {
        const bool wasRunning = capture_.running();
        capture_.stop();
        return wasRunning ? 1 : 0;
    }
    String addressText() const override { return String(address_); }
    bool ipv4Address(std::array<std::uint8_t, 4>& address) const override
    {
        address = bytes_;
        return true;
    }

private:
    std::string interface_;
    std::string address_;
    std::array<std::uint8_t, 4> bytes_;
    PcapCapture capture_;
};

const LinuxInterface* findInterface(const std::vector<LinuxInterface>& interfaces, const std::string& name)
{
    for (const auto& known : interfaces) {
        if (known.name == name)
            return &known;
    }
    return nullptr;
}

} // namespace

bool LinuxAdapterSource::enumerate(ObjectList<AdapterEntry>& entries)
{
    const auto interfaces = listLinuxInterfaces();
    for (const auto& known : interfaces) {
        auto* entry = new AdapterEntry;
        entry->description = known.name.c_str();
        entry->adapterName = known.name.c_str();
        entry->connectionName = known.alias.c_str();
        entry->adapterIndex = if_nametoindex(known.name.c_str());
        entry->interfaceRow = static_cast<std::int32_t>(entry->adapterIndex);
        if (known.hasMac)
            entry->mac = known.mac;
        entries.prepend(entry);
    }
    return !interfaces.empty();
}

bool LinuxAdapterSource::getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address,
                                        String& mask)
{
    const auto interfaces = listLinuxInterfaces();
    const LinuxInterface* known = findInterface(interfaces, entry.adapterName.str());
    if (!known || n >= known->ipv4Addresses.size() || known->ipv4Addresses[n] == "0.0.0.0")
        return false;
    address = known->ipv4Addresses[n].c_str();
    mask.clear();
    return true;
}

std::vector<std::pair<std::string, CaptureStatistics>> LinuxCapturePlatform::captureStatistics() const
{
    std::vector<std::pair<std::string, CaptureStatistics>> result;
    for (const PcapBackend* backend : made_)
        result.emplace_back(backend->interfaceName(), backend->statistics());
    return result;
}

bool LinuxCapturePlatform::enumerateFrameCaptures(ObjectList<FrameCapture>& captures)
{
    made_.clear();
    char error[PCAP_ERRBUF_SIZE];
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0)
        return false;
    const auto interfaces = listLinuxInterfaces();
    bool any = false;
    for (const pcap_if_t* device = devices; device; device = device->next) {
        const LinuxInterface* known = findInterface(interfaces, device->name);
        if (!known || !hasEthernetFrames(known->name))
            continue;
        auto* capture = new PcapFrameCapture(*known);
        made_.push_back(capture);
        captures.prepend(capture);
        any = true;
    }
    pcap_freealldevs(devices);
    return any;
}

bool LinuxCapturePlatform::enumeratePacketCaptures(ObjectList<PacketCapture>& captures)
{
    bool any = false;
    for (const auto& known : listLinuxInterfaces()) {
        for (const auto& address : known.ipv4Addresses) {
            std::array<std::uint8_t, 4> bytes{};
            if (inet_pton(AF_INET, address.c_str(), bytes.data()) != 1)
                continue;
            auto* capture = new PcapPacketCapture(known.name, address, bytes);
            made_.push_back(capture);
            captures.prepend(capture);
            any = true;
        }
    }
    return any;
}

ProcPortOwnerTable::Snapshot& ProcPortOwnerTable::youngSnapshot(bool isTcp)
{
    Snapshot& snapshot = snapshots_[isTcp ? 1 : 0];
    const std::uint64_t now = clock_.now();
    if (snapshot.taken && now - snapshot.takenAt < kSnapshotLifetime)
        return snapshot;
    std::string table;
    snapshot.taken = true;
    snapshot.takenAt = now;
    snapshot.readable = source_.readTable(isTcp, table);
    snapshot.inodes = socketInodesByPort(table);
    snapshot.holders.clear();
    return snapshot;
}

std::int64_t ProcPortOwnerTable::findPortOwner(std::uint32_t port, bool isTcp)
{
    std::lock_guard<std::mutex> guard(lock_);
    Snapshot& snapshot = youngSnapshot(isTcp);
    if (!snapshot.readable)
        return kNoTable;
    const auto row =
        port <= 0xFFFF ? snapshot.inodes.find(static_cast<std::uint16_t>(port)) : snapshot.inodes.end();
    if (row == snapshot.inodes.end())
        return kNoRow;
    const std::uint64_t inode = row->second;
    if (inode == 0)
        return 0; // a closing connection no process holds
    const auto holder = snapshot.holders.find(inode);
    if (holder != snapshot.holders.end())
        return holder->second;
    return snapshot.holders[inode] = source_.processOfSocket(inode);
}

bool ProcProcessImageNames::imageName(std::uint32_t processId, String& name)
{
    const std::string found = procImageName(processId);
    if (found.empty())
        return false;
    name = found.c_str();
    return true;
}

} // namespace nivo
