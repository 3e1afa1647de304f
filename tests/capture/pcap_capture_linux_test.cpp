// Live capture on loopback of datagrams the test sends itself (needs the right to capture: root).
#include "capture/pcap_capture.h"

#include "capture/packet_classifier.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
    std::size_t mostCaptured = 0;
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
        seen.mostCaptured = std::max(seen.mostCaptured, captured);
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

TEST_F(PcapCaptureLive, DeliversIpv4DatagramsWithoutLinkHeader)
{
    Seen seen;
    PcapCapture capture;
    ASSERT_EQ(1, capture.start("lo", PcapCapture::Delivery::IpDatagrams, countDatagramsTo(seen, 40124, 0)));
    sendLoopbackDatagrams(40124, 3, 64);
    waitFor(seen, 3);
    capture.stop();
    EXPECT_EQ(3, seen.matching);
    EXPECT_EQ(20u + 8u + 64u, seen.firstLength);
    EXPECT_GE(capture.statistics().received, 0u);
}

// Only the headers are copied; the length on the wire comes with them.
TEST_F(PcapCaptureLive, KeepsTheHeadersOfLargeDatagrams)
{
    Seen seen;
    PcapCapture capture;
    ASSERT_EQ(1,
              capture.start("lo", PcapCapture::Delivery::EthernetFrames, countDatagramsTo(seen, 40125, 14)));
    sendLoopbackDatagrams(40125, 3, 8000);
    waitFor(seen, 3);
    capture.stop();
    EXPECT_EQ(3, seen.matching);
    EXPECT_EQ(14u + 20u + 8u + 8000u, seen.firstLength);
    EXPECT_EQ(PacketClassifier::kHeaderBytes, seen.mostCaptured);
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

TEST(PcapCapture, FindsTheIpHeaderBehindVlanTags)
{
    const struct {
        std::vector<std::uint8_t> types; // from byte 12: the tags' types and the last type
        std::size_t captured;
        int offset;
    } cases[] = {
        {{0x08, 0x00}, 64, 14},
        {{0x86, 0xDD}, 64, 14},
        {{0x81, 0x00, 0, 5, 0x08, 0x00}, 64, 18},
        {{0x88, 0xA8, 0, 5, 0x81, 0x00, 0, 6, 0x86, 0xDD}, 64, 22},
        {{0x81, 0x00, 0, 5, 0x81, 0x00, 0, 6, 0x81, 0x00, 0, 7, 0x08, 0x00}, 64, -1}, // past the bound
        {{0x08, 0x06}, 64, -1},                                                       // ARP
        {{0x08, 0x00}, 33, -1},                                                       // IPv4 header cut
        {{0x86, 0xDD}, 53, -1},                                                       // IPv6 header cut
        {{0x81, 0x00, 0, 5}, 16, -1},                                                 // tag cut
    };
    for (const auto& c : cases) {
        std::uint8_t frame[64] = {};
        std::copy(c.types.begin(), c.types.end(), frame + 12);
        EXPECT_EQ(c.offset, ipOffsetInEthernet(frame, c.captured)) << c.types.size() << " " << c.captured;
    }
}

} // namespace nivo
