// Live capture on loopback of datagrams the test sends itself (needs the right to capture: root).
#include "capture/pcap_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

// Sends `count` UDP datagrams of `size` bytes to 127.0.0.1:`port`.
void sendLoopbackDatagrams(std::uint16_t port, int count, std::size_t size)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<char> payload(size, 'n');
    for (int i = 0; i < count; ++i)
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

struct Seen {
    std::mutex lock;
    int matching = 0;
    std::size_t firstLength = 0;
};

// Counts captured datagrams to `port` whose IPv4 header starts at `ipOffset` in the delivered bytes.
PcapCapture::Sink countDatagramsTo(Seen& seen, std::uint16_t port, std::size_t ipOffset)
{
    return [&seen, port, ipOffset](const std::uint8_t* data, std::size_t captured, std::size_t wire) {
        if (captured < ipOffset + 28 || data[ipOffset] >> 4 != 4 || data[ipOffset + 9] != 17)
            return;
        const std::size_t headerLength = (data[ipOffset] & 0x0F) * 4u;
        const unsigned destination =
            (data[ipOffset + headerLength + 2] << 8) | data[ipOffset + headerLength + 3];
        if (destination != port)
            return;
        std::lock_guard<std::mutex> guard(seen.lock);
        if (seen.matching++ == 0)
            seen.firstLength = wire;
    };
}

void waitFor(Seen& seen, int count)
{
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            if (seen.matching >= count)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

class PcapCaptureLive : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "capturing needs root";
    }
};

TEST_F(PcapCaptureLive, DeliversWholeEthernetFrames)
{
    Seen seen;
    PcapCapture capture;
    std::string error;
    ASSERT_EQ(1, capture.start("lo", PcapCapture::Delivery::EthernetFrames, countDatagramsTo(seen, 40123, 14),
                               &error))
        << error;
    sendLoopbackDatagrams(40123, 5, 100);
    waitFor(seen, 5);
    capture.stop();
    EXPECT_FALSE(capture.running());
    EXPECT_EQ(5, seen.matching);
    EXPECT_EQ(14u + 20u + 8u + 100u, seen.firstLength);
}

TEST_F(PcapCaptureLive, DeliversEveryFrameInsideAClosedBatch)
{
    constexpr int kDatagrams = PcapCapture::kBatchFrames + 44; // more than one batch can hold
    Seen seen;
    const PcapCapture::Sink counting = countDatagramsTo(seen, 40125, 14);
    bool inBatch = false; // capture thread only
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<int> misplaced{0}; // frames outside a batch, batches opened twice or closed unopened
    PcapCapture capture;
    ASSERT_EQ(1, capture.start(
                     "lo", PcapCapture::Delivery::EthernetFrames,
                     [&](const std::uint8_t* data, std::size_t captured, std::size_t wire) {
                         if (!inBatch)
                             ++misplaced;
                         counting(data, captured, wire);
                     },
                     nullptr,
                     [&](bool starts) {
                         if (starts == inBatch)
                             ++misplaced;
                         inBatch = starts;
                         ++(starts ? opened : closed);
                     }));
    sendLoopbackDatagrams(40125, kDatagrams, 32);
    waitFor(seen, kDatagrams);
    capture.stop();
    EXPECT_EQ(kDatagrams, seen.matching);
    EXPECT_EQ(0, misplaced.load());
    EXPECT_GE(opened.load(), 1);
    EXPECT_EQ(opened.load(), closed.load());
}

TEST_F(PcapCaptureLive, DeliversIpv4DatagramsWithoutLinkHeader)
{
    Seen seen;
    PcapCapture capture;
    ASSERT_EQ(1, capture.start("lo", PcapCapture::Delivery::Ipv4Datagrams, countDatagramsTo(seen, 40124, 0)));
    sendLoopbackDatagrams(40124, 3, 64);
    waitFor(seen, 3);
    capture.stop();
    EXPECT_EQ(3, seen.matching);
    EXPECT_EQ(20u + 8u + 64u, seen.firstLength);
    EXPECT_GE(capture.statistics().received, 0u);
}

TEST_F(PcapCaptureLive, InterfaceThatDisappearsEndsItsCapture)
{
    const std::string name = "nivovan" + std::to_string(getpid() % 10000);
    ASSERT_EQ(0, std::system(("ip link add " + name + " type veth peer name " + name + "p").c_str()));
    std::system(("ip link set " + name + " up").c_str());
    PcapCapture capture;
    std::string error;
    ASSERT_EQ(1, capture.start(
                     name, PcapCapture::Delivery::EthernetFrames,
                     [](const std::uint8_t*, std::size_t, std::size_t) {}, &error))
        << error;
    std::system(("ip link del " + name).c_str());
    for (int i = 0; i < 100 && capture.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(capture.running());
    capture.stop();
}

TEST(PcapCapture, MissingInterfaceFailsWithAReason)
{
    PcapCapture capture;
    std::string error;
    EXPECT_EQ(0, capture.start(
                     "no-such-if0", PcapCapture::Delivery::EthernetFrames,
                     [](const std::uint8_t*, std::size_t, std::size_t) {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(capture.running());
}

TEST(PcapCapture, FindsIpv4BehindVlanTags)
{
    std::uint8_t frame[64] = {};
    frame[12] = 0x81; // 802.1Q tag, then IPv4
    frame[16] = 0x08;
    EXPECT_EQ(18, ipv4OffsetInEthernet(frame, sizeof frame));
    frame[16] = 0x86; // IPv6
    frame[17] = 0xDD;
    EXPECT_EQ(-1, ipv4OffsetInEthernet(frame, sizeof frame));
    frame[12] = 0x08;
    frame[13] = 0x00;
    EXPECT_EQ(14, ipv4OffsetInEthernet(frame, sizeof frame));
    EXPECT_EQ(-1, ipv4OffsetInEthernet(frame, 20)); // too short for an IPv4 header
}

} // namespace nivo
