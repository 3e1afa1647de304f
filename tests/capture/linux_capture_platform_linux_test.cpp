// The Linux layer of capture: adapters, captures, owners and counters of this machine, and the whole
// engine capturing the test's own loopback traffic.
#include "capture/linux_capture_platform.h"

#include "app/linux_engine_services.h"
#include "capture/capture_manager.h"
#include "meters/linux_perf_counters.h"
#include "model/traffic_model.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

// Gives a pointer to the entry inside the list, so it is of use only until the test clears the
// entries. The first match wins, and a name that is not listed gives null.
AdapterEntry* findEntry(ObjectList<AdapterEntry>& entries, const char* name)
{
    for (AdapterEntry* entry = entries.first(); entry; entry = entries.next(entry)) {
        if (entry->adapterName.equals(name))
            return entry;
    }
    return nullptr;
}

// One unconnected socket sends all the datagrams. Being unconnected, it does not get the ICMP
// errors that earlier datagrams caused, so on Linux they do not make a later sendto fail.
void sendUdp(std::uint16_t port, int count, std::size_t size)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<char> payload(size, 'q');
    for (int i = 0; i < count; ++i)
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

// Keeps the warnings instead of showing them, so that the engine test can demand at the end that
// there were none.
class PrintingMessages final : public UserMessages {
public:
    void showWarning(const char* text) override { warnings.emplace_back(text); }
    std::vector<std::string> warnings;
};

} // namespace

TEST(LinuxAdapterSource, ListsLoopbackWithAddress)
{
    LinuxAdapterSource source;
    ObjectList<AdapterEntry> entries;
    ASSERT_TRUE(source.enumerate(entries));
    AdapterEntry* loopback = findEntry(entries, "lo");
    ASSERT_NE(nullptr, loopback);
    EXPECT_EQ("lo", loopback->connectionName.str());
    EXPECT_EQ("lo", loopback->description.str());
    String address;
    String mask;
    ASSERT_TRUE(source.getIpv4Address(*loopback, 0, address, mask));
    EXPECT_EQ("127.0.0.1", address.str());
    // Index 50 stands for any index past the last address, which must be refused and not answered
    // with some other address.
    EXPECT_FALSE(source.getIpv4Address(*loopback, 50, address, mask));
    entries.clear();
}

// An address event or a start-up with many interfaces must read the system once per pass, not once per
// adapter asked about.
TEST(LinuxAdapterSource, AnswersEveryAdapterFromOneListing)
{
    // Replaces the one call through which the source reads the system, so the counter tells how
    // often a real machine would have been read.
    class CountingSource final : public LinuxAdapterSource {
    public:
        std::vector<LinuxInterface> interfaces;
        int listings = 0;

    protected:
        std::vector<LinuxInterface> listInterfaces() override
        {
            ++listings;
            return interfaces;
        }
    };
    CountingSource source;
    for (int i = 0; i < 500; ++i) {
        LinuxInterface known;
        known.name = "veth" + std::to_string(i);
        known.alias = known.name;
        known.linkType = 1;
        known.hasMac = true;
        known.ipv4Addresses = {"10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)};
        // The decimal digits are read as hexadecimal here, so i = 499 gives fd00::500. The
        // addresses still differ from each other.
        known.ipv6Addresses = {"fd00::" + std::to_string(i + 1)};
        source.interfaces.push_back(known);
    }
    ObjectList<AdapterEntry> entries;
    ASSERT_TRUE(source.enumerate(entries));
    String address;
    String mask;
    int answered = 0;
    // An adapter counts only if both its IPv4 and its IPv6 address are found.
    for (AdapterEntry* entry = entries.first(); entry; entry = entries.next(entry))
        answered +=
            source.getIpv4Address(*entry, 0, address, mask) && source.getIpv6Address(*entry, 0, address);
    EXPECT_EQ(500, answered);
    // The single listing is the one enumerate took. The 1000 lookups after it, two for each of 500
    // adapters, must be answered from what it left behind.
    EXPECT_EQ(1, source.listings);

    // A change is seen after the next refresh, and only then.
    source.interfaces[0].ipv4Addresses = {"192.0.2.1"};
    // The scope after the percent sign must be cut off before the text can become 16 address
    // bytes.
    source.interfaces[0].ipv6Addresses = {"2001:db8::9", "fe80::9%veth0"};
    source.interfaces[0].mac = {2, 0, 0, 0, 0, 9};
    // The changed interface, veth0, was put in first, so its entry is the last one and the walk
    // goes on until nothing follows.
    AdapterEntry* first = entries.first();
    while (entries.next(first))
        first = entries.next(first); // entries read in the reverse of the system's order
    ASSERT_TRUE(source.getIpv4Address(*first, 0, address, mask));
    EXPECT_EQ("10.2.0.1", address.str());
    // The entries are not enumerated again: the old entry must find the new data once the source
    // has read the system anew.
    source.refresh();
    EXPECT_EQ(2, source.listings);
    ASSERT_TRUE(source.getIpv4Address(*first, 0, address, mask));
    EXPECT_EQ("192.0.2.1", address.str());
    LocalAddresses now;
    ASSERT_TRUE(source.currentLocalAddresses(*first, now));
    EXPECT_EQ((std::array<std::uint8_t, 6>{2, 0, 0, 0, 0, 9}), now.mac);
    EXPECT_EQ((std::array<std::uint8_t, 4>{192, 0, 2, 1}), now.ipv4);
    ASSERT_TRUE(now.listsIpv6);
    ASSERT_EQ(2u, now.ipv6.size()) << "every IPv6 address, the link-local one without its scope";
    // 2001:db8::9 begins with byte 0x20 and ends with 9, and fe80::9 begins with 0xfe, so these
    // bytes also fix the order of the two.
    EXPECT_EQ(0x20, now.ipv6[0][0]);
    EXPECT_EQ(9, now.ipv6[0][15]);
    EXPECT_EQ(0xfe, now.ipv6[1][0]);
    entries.clear();
}

// Switched off, or on without a working link beneath (IFF_RUNNING clear): each has its reason.
TEST(LinuxAdapterSource, TellsWhyALinkDoesNotWork)
{
    class ListedSource final : public LinuxAdapterSource {
    public:
        std::vector<LinuxInterface> interfaces;

    protected:
        std::vector<LinuxInterface> listInterfaces() override { return interfaces; }
    };
    // Being down takes precedence: eth1 is neither up nor running and must be reported as down.
    // The missing carrier is named only for an interface that is up, as with veth0.
    const struct {
        const char* name;
        bool up;
        bool running;
        const char* problem;
    } cases[] = {
        {"eth0", true, true, ""},
        {"eth1", false, false, "interface is down"},
        {"veth0", true, false, "no carrier"},
    };
    ListedSource source;
    for (const auto& c : cases) {
        LinuxInterface known;
        known.name = known.alias = c.name;
        known.up = c.up;
        known.running = c.running;
        source.interfaces.push_back(known);
    }
    ObjectList<AdapterEntry> entries;
    ASSERT_TRUE(source.enumerate(entries));
    for (const auto& c : cases) {
        const AdapterEntry* entry = findEntry(entries, c.name);
        ASSERT_NE(nullptr, entry) << c.name;
        EXPECT_EQ(c.problem, source.linkProblem(*entry).str()) << c.name;
    }
    // This entry never came from enumerate and carries only a name. An unknown interface gives the
    // same empty text as a working one, so an empty answer does not prove that the link exists.
    AdapterEntry gone;
    gone.adapterName = "gone0";
    EXPECT_EQ("", source.linkProblem(gone).str()) << "an interface the listing lacks";
    entries.clear();
}

TEST(LinuxCapturePlatform, EnumeratesLoopbackForBothPaths)
{
    LinuxCapturePlatform platform;
    ObjectList<FrameCapture> frames;
    ObjectList<PacketCapture> packets;
    EXPECT_TRUE(platform.enumerateFrameCaptures(frames));
    EXPECT_TRUE(platform.enumeratePacketCaptures(packets));
    EXPECT_TRUE(platform.namesInterfaces());
    bool loopbackFrames = false;
    frames.forEach([&](const FrameCapture& capture) { loopbackFrames |= capture.interfaceName() == "lo"; });
    EXPECT_TRUE(loopbackFrames);
    bool loopbackPacketCapture = false;
    // Name and address must belong to the same capture; a match of each on two different captures
    // would not do.
    packets.forEach([&](const PacketCapture& capture) {
        loopbackPacketCapture |= capture.interfaceName() == "lo" && capture.addressText() == "127.0.0.1";
    });
    EXPECT_TRUE(loopbackPacketCapture);
    frames.clear();
    packets.clear();
}

TEST(LinuxPerfCounters, NamesAndIndexesOfTheProgram)
{
    LinuxPerfCounterQuery received;
    EXPECT_EQ(1, received.openByIndex(510, 264, "lo"));
    int ok = 0;
    // A rate needs two readings, so the first has nothing to compare with. It still succeeds, and
    // only ok tells this 0 from the 0 of a failed read.
    EXPECT_EQ(0u, received.readValue(&ok)); // the first read of a rate is 0
    EXPECT_EQ(1, ok);

    LinuxPerfCounterQuery cpu;
    EXPECT_EQ(1, cpu.openByName("Processor", "% Processor Time", "_Total"));
    LinuxPerfCounterQuery missing;
    // The Chinese names mean network adapter and bytes received per second; the interface asked
    // for does not exist.
    EXPECT_EQ(0, missing.openByName("网络适配器", "接收字节数/秒", "no-such-if0"));
    // The first number and the interface are those that opened above, so it is 999 that makes this
    // call fail.
    EXPECT_EQ(0, missing.openByIndex(510, 999, "lo"));
    // Both attempts to open this query failed. Since ok still holds 1 from the read above, the 0
    // expected next shows that a failed read sets it too.
    EXPECT_EQ(0u, missing.readValue(&ok));
    EXPECT_EQ(0, ok);
}

TEST(LinuxCaptureEngine, ChargesLoopbackDatagramsToTheirService)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "capturing needs root";
    TrafficModel model;
    model.setFlags(option_flag::kNoProcessNames);
    LinuxEngineServices system;
    PrintingMessages messages;
    ASSERT_EQ(1, model.start());
    // The manager uses the model, the services and the messages, so it is declared after them and
    // destroyed before them.
    CaptureManager manager(model, system.services(&messages));
    manager.start();

    std::uint32_t loopbackIndex = 0;
    bool found = false;
    {
        // The lock covers only the search and is released at the end of the block, before the
        // manager is called.
        SharedLock lock(model.objects());
        std::uint32_t index = 0;
        model.objects().forEach([&](const MonitorObject& object) {
            if (object.adapter && object.adapter->adapterName.equals("lo")) {
                loopbackIndex = index;
                found = true;
            }
            // Objects without an adapter are counted too, because toggleExpand gets the position
            // among all objects of the model.
            ++index;
        });
    }
    ASSERT_TRUE(found);
    manager.toggleExpand(loopbackIndex);
    // Gives the capture time to start: a datagram sent before that would be missing from the exact
    // total below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sendUdp(53, 4, 60); // nobody listens: the kernel answers each with an ICMP port-unreachable
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Sums both directions and all history slots of every object, so it does not matter how a
    // datagram was booked or whether the sending crossed a slot boundary. Any other traffic
    // charged to DNS meanwhile would spoil the total.
    std::map<std::string, std::uint64_t> totals;
    {
        SharedLock lock(model.objects());
        model.objects().forEach([&](MonitorObject& object) {
            object.items.forEach([&](const TrafficItem& item) {
                for (const auto& slot : item.history)
                    totals[item.name.str()] += slot.down + slot.up;
            });
        });
    }
    manager.collapseAll();
    manager.stop();
    model.stop();
    // The total expected below is 4 times 114, or 456 bytes. It leaves no room for the ICMP
    // answers, which must not be charged to DNS.
    EXPECT_TRUE(messages.warnings.empty());
    // A capture on loopback sees each datagram once: 14 + 20 + 8 + 60 bytes plus 12 per frame.
    EXPECT_EQ(4u * (14u + 20u + 8u + 60u + 12u), totals["DNS"]);
}

} // namespace nivo
