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

AdapterEntry* findEntry(ObjectList<AdapterEntry>& entries, const char* name)
{
    for (AdapterEntry* entry = entries.first(); entry; entry = entries.next(entry)) {
        if (entry->adapterName.equals(name))
            return entry;
    }
    return nullptr;
}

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
    EXPECT_FALSE(source.getIpv4Address(*loopback, 50, address, mask));
    entries.clear();
}

TEST(LinuxCapturePlatform, EnumeratesLoopbackForBothPaths)
{
    LinuxCapturePlatform platform;
    ObjectList<FrameCapture> frames;
    ObjectList<PacketCapture> packets;
    EXPECT_TRUE(platform.enumerateFrameCaptures(frames));
    EXPECT_TRUE(platform.enumeratePacketCaptures(packets));
    bool loopbackPacketCapture = false;
    packets.forEach(
        [&](const PacketCapture& capture) { loopbackPacketCapture |= capture.addressText() == "127.0.0.1"; });
    EXPECT_TRUE(loopbackPacketCapture);
    frames.clear();
    packets.clear();
}

TEST(LinuxPerfCounters, NamesAndIndexesOfTheProgram)
{
    LinuxPerfCounterQuery received;
    EXPECT_EQ(1, received.openByIndex(510, 264, "lo"));
    int ok = 0;
    EXPECT_EQ(0u, received.readValue(&ok)); // the first read of a rate is 0
    EXPECT_EQ(1, ok);

    LinuxPerfCounterQuery cpu;
    EXPECT_EQ(1, cpu.openByName("Processor", "% Processor Time", "_Total"));
    LinuxPerfCounterQuery missing;
    EXPECT_EQ(0, missing.openByName("网络适配器", "接收字节数/秒", "no-such-if0"));
    EXPECT_EQ(0, missing.openByIndex(510, 999, "lo"));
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
    CaptureManager manager(model, system.services(&messages));
    manager.start();

    std::uint32_t loopbackIndex = 0;
    bool found = false;
    {
        SharedLock lock(model.objects());
        std::uint32_t index = 0;
        model.objects().forEach([&](const MonitorObject& object) {
            if (object.adapter && object.adapter->adapterName.equals("lo")) {
                loopbackIndex = index;
                found = true;
            }
            ++index;
        });
    }
    ASSERT_TRUE(found);
    manager.toggleExpand(loopbackIndex);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sendUdp(53, 4, 60); // nobody listens: the kernel answers each with an ICMP port-unreachable
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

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
    EXPECT_TRUE(messages.warnings.empty());
    // A capture on loopback sees each datagram once: 14 + 20 + 8 + 60 bytes plus 12 per frame.
    EXPECT_EQ(4u * (14u + 20u + 8u + 60u + 12u), totals["DNS"]);
}

} // namespace nivo
