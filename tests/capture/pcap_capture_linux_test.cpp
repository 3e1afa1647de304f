// Live capture on loopback of datagrams the test sends itself (needs the right to capture: root).
#include "capture/pcap_capture.h"

#include "capture/packet_classifier.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// Shared between the sink, which fills it on the capture thread, and the test thread, which polls
// matching in waitFor. The lock covers both sides while the capture runs; the tests read the
// fields without it only after stop().
struct Seen {
    std::mutex lock;
    int matching = 0;
    // Length on the wire of the first match only.
    std::size_t firstLength = 0;
    std::size_t mostCaptured = 0;
};

// Counts captured datagrams to `port` whose IPv4 header starts at `ipOffset` in the delivered bytes.
PcapCapture::Sink countDatagramsTo(Seen& seen, std::uint16_t port, std::size_t ipOffset)
{
    // The sink keeps a reference, so the Seen must outlive the capture. The tests declare it
    // before the PcapCapture, which is therefore destroyed first.
    return [&seen, port, ipOffset](const std::uint8_t* data, std::size_t captured, std::size_t wire) {
        // 28 bytes are the shortest IPv4 header (20) and the UDP header (8). The length test comes
        // first because the other two read the bytes it vouches for: version 4 in the high half of
        // the first byte, and protocol 17, UDP, at byte 9.
        if (captured < ipOffset + 28 || data[ipOffset] >> 4 != 4 || data[ipOffset + 9] != 17)
            return;
        // The low half of the first byte counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes. With
        // ipOffset 14 the destination port is then at bytes 36 and 37, high byte first: 0x9C 0xBB
        // is 40123.
        const std::size_t headerLength = (data[ipOffset] & 0x0F) * 4u;
        const unsigned destination =
            (data[ipOffset + headerLength + 2] << 8) | data[ipOffset + headerLength + 3];
        if (destination != port)
            return;
        std::lock_guard<std::mutex> guard(seen.lock);
        // The old count is compared, so only the first match stores its length.
        if (seen.matching++ == 0)
            seen.firstLength = wire;
        seen.mostCaptured = std::max(seen.mostCaptured, captured);
    };
}

void waitFor(Seen& seen, int count)
{
    // Polls for about two seconds (100 times 20 ms) and then returns without failing; a shortfall
    // shows in the caller's check of matching. The inner block releases the lock before the sleep,
    // or the sink could not count meanwhile.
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
        // A skip in SetUp keeps the test body from running, so without root these tests count as
        // skipped and not as failed.
        if (geteuid() != 0)
            GTEST_SKIP() << "capturing needs root";
    }
};

TEST_F(PcapCaptureLive, DeliversWholeEthernetFrames)
{
    Seen seen;
    PcapCapture capture;
    std::string error;
    // The IPv4 header starts at 14, behind the two 6-byte addresses and the 2-byte type of the
    // Ethernet header.
    ASSERT_EQ(1, capture.start("lo", PcapCapture::Delivery::EthernetFrames, countDatagramsTo(seen, 40123, 14),
                               &error))
        << error;
    sendLoopbackDatagrams(40123, 5, 100);
    waitFor(seen, 5);
    capture.stop();
    EXPECT_FALSE(capture.running());
    EXPECT_EQ(5, seen.matching);
    // Ethernet, IPv4 and UDP headers and the payload: 142 bytes.
    EXPECT_EQ(14u + 20u + 8u + 100u, seen.firstLength);
}

TEST_F(PcapCaptureLive, DeliversEveryFrameInsideAClosedBatch)
{
    constexpr int kDatagrams = PcapCapture::kBatchFrames + 44; // more than one batch can hold
    Seen seen;
    // Built once outside the capture's own sink, which checks the batch state first and then
    // passes the frame on to be counted.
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
                         // A proper call changes the state. Equal values mean a start while a
                         // batch is open (true, true) or an end while none is (false, false).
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
    // Equal counts after stop() show that the last batch was closed too, even if the stop came in
    // the middle of the traffic.
    EXPECT_EQ(opened.load(), closed.load());
}

TEST_F(PcapCaptureLive, DeliversIpv4DatagramsWithoutLinkHeader)
{
    Seen seen;
    PcapCapture capture;
    // Offset 0: in this delivery the bytes begin with the IPv4 header, so the length below has no
    // 14 for Ethernet either.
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
    // Loopback's usual MTU of 65536 takes 8000 bytes in one piece, so each datagram is one frame
    // of 8042 bytes and not a row of fragments.
    sendLoopbackDatagrams(40125, 3, 8000);
    waitFor(seen, 3);
    capture.stop();
    EXPECT_EQ(3, seen.matching);
    EXPECT_EQ(14u + 20u + 8u + 8000u, seen.firstLength);
    // Equality checks both directions: no frame brought more than the header bytes, and at least
    // one filled them.
    EXPECT_EQ(PacketClassifier::kHeaderBytes, seen.mostCaptured);
}

// A veth pair of our own in this namespace, removed again at the end; frames sent on one end arrive
// at the other and go nowhere else.
class OwnVethPair {
public:
    // The remainder keeps the number to five digits. The longest name is then 11 characters, 12
    // with the peer's suffix, within the 15 that Linux allows for an interface.
    OwnVethPair() : name_("nivoup" + std::to_string(getpid() % 100000)) { make(); }
    ~OwnVethPair() { remove(); }
    // May be called again after remove() and then brings back an interface of the same name. Both
    // ends start down, so setUp has to follow.
    void make()
    {
        made_ = std::system(("ip link add " + name_ + " type veth peer name " + peer()).c_str()) == 0;
    }
    // Deleting one end of a veth pair deletes the other with it. Clearing made_ turns a second
    // call into a no-op, so the destructor can follow an explicit remove().
    void remove()
    {
        if (made_)
            std::system(("ip link del " + name_).c_str());
        made_ = false;
    }
    // A copy would delete the same interface a second time.
    OwnVethPair(const OwnVethPair&) = delete;
    OwnVethPair& operator=(const OwnVethPair&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    std::string peer() const { return name_ + "p"; }
    void setUp(const std::string& which, bool up) const
    {
        std::system(("ip link set " + which + (up ? " up" : " down")).c_str());
    }
    // One frame of the local experimental type 0x88B5 from the peer towards `name`.
    void sendFromPeer() const
    {
        // Protocol 0 makes a socket that receives nothing; it is only sent through.
        const int fd = socket(AF_PACKET, SOCK_RAW, 0);
        if (fd < 0)
            return;
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        // Looked up for each frame, since a pair that was removed and made again has a new index
        // under the old name.
        to.sll_ifindex = static_cast<int>(if_nametoindex(peer().c_str()));
        to.sll_halen = 6;
        // Broadcast destination, the locally administered source 02:00:00:00:00:01, then the type
        // at bytes 12 and 13. The rest is zero, up to 60 bytes, the least an Ethernet frame has
        // without its checksum.
        std::uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x88, 0xB5};
        sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(fd);
    }

private:
    std::string name_;
    bool made_ = false;
};

TEST_F(PcapCaptureLive, DownInterfaceFailsToStartWithThatReason)
{
    OwnVethPair pair;
    ASSERT_TRUE(pair.made());
    PcapCapture capture;
    std::string error;
    // The pair was made but never set up, so the interface exists and is down.
    EXPECT_EQ(0, capture.start(
                     pair.name(), PcapCapture::Delivery::EthernetFrames,
                     [](const std::uint8_t*, std::size_t, std::size_t) {}, &error));
    EXPECT_EQ(PcapCapture::kInterfaceDown, error);
    EXPECT_FALSE(capture.lackedRight());
}

// An interface that goes down and comes back (a cable), or goes away and comes back under its name (a
// VPN reconnecting), is captured again; meanwhile the capture waits and still stops promptly.
TEST_F(PcapCaptureLive, ResumesWhenTheInterfaceComesBack)
{
    OwnVethPair pair;
    ASSERT_TRUE(pair.made());
    // A veth end has a carrier only while both ends are up.
    pair.setUp(pair.peer(), true);
    pair.setUp(pair.name(), true);
    std::atomic<int> frames{0};
    // Sends until a frame arrives, for at most about five seconds (50 times 100 ms), because
    // frames sent before the capture has reopened are lost. The counter starts at zero each time,
    // so frames from an earlier phase do not count.
    const auto framesAfterSending = [&] {
        frames = 0;
        for (int i = 0; i < 50 && frames.load() == 0; ++i) {
            pair.sendFromPeer();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return frames.load();
    };
    PcapCapture capture;
    std::string error;
    ASSERT_EQ(1, capture.start(
                     pair.name(), PcapCapture::Delivery::EthernetFrames,
                     [&frames](const std::uint8_t* frame, std::size_t captured, std::size_t) {
                         // Counts only the test's own frames; the kernel may send others, such as
                         // IPv6 neighbour discovery, once an interface is up. The length test
                         // guards the reads of bytes 12 and 13.
                         if (captured >= 14 && frame[12] == 0x88 && frame[13] == 0xB5)
                             ++frames;
                     },
                     &error))
        << error;
    EXPECT_EQ("", capture.waitingReason());
    pair.setUp(pair.name(), false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pair.setUp(pair.name(), true);
    EXPECT_GT(framesAfterSending(), 0) << "no frame captured after the interface came up again";

    pair.remove();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past one try to reopen
    EXPECT_TRUE(capture.running()) << "waits for the interface to come back";
    EXPECT_NE("", capture.waitingReason()) << "the wait has a reason";
    pair.make();
    pair.setUp(pair.peer(), true);
    pair.setUp(pair.name(), true);
    EXPECT_GT(framesAfterSending(), 0) << "no frame captured after the interface was made again";
    EXPECT_EQ("", capture.waitingReason());

    // Takes the interface away again so that stop() meets a capture without one; the bound below
    // is on how long it may then take.
    pair.remove();
    const auto before = std::chrono::steady_clock::now();
    capture.stop();
    EXPECT_FALSE(capture.running());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

TEST(PcapCapture, FindsIpBehindLinuxCookedHeaders)
{
    std::uint8_t packet[40] = {};
    // protocolAt is where the header keeps the protocol: byte 14 for link type 113, byte 0 for
    // 276. The expected offset is the header's length, 16 or 20, or -1 where the protocol is not
    // IP or the link type is another.
    const struct {
        int linkType;
        std::size_t protocolAt;
        unsigned protocol;
        int offset;
    } cases[] = {
        {113, 14, 0x0800, 16}, {113, 14, 0x86DD, 16}, {113, 14, 0x0806, -1}, {276, 0, 0x0800, 20},
        {276, 0, 0x86DD, 20},  {276, 0, 0x0806, -1},  {1, 12, 0x0800, -1}, // not a cooked link type
    };
    for (const auto& c : cases) {
        // Clears the protocol of the case before, which could otherwise be found at its old place.
        std::fill(std::begin(packet), std::end(packet), 0);
        packet[c.protocolAt] = static_cast<std::uint8_t>(c.protocol >> 8);
        packet[c.protocolAt + 1] = static_cast<std::uint8_t>(c.protocol);
        EXPECT_EQ(c.offset, ipOffsetInCooked(c.linkType, packet, sizeof packet))
            << c.linkType << " " << c.protocol;
    }
    // A valid IPv4 protocol for link type 276, so only the length of 20, all of it header, can
    // cause the -1.
    packet[0] = 0x08;
    packet[1] = 0x00;
    EXPECT_EQ(-1, ipOffsetInCooked(276, packet, 20)) << "a header with nothing behind it";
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
    // Each tag adds 4 bytes to the 14 of the Ethernet header: one tag gives 18, two give 22, three
    // are refused. The cut cases are one byte short of a whole IP header: 33 is 14 + 19 and 53 is
    // 14 + 39. With 16 captured bytes the type behind the tag, at 16 and 17, is missing.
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
        // The array always has 64 bytes; only the length passed in makes a frame look cut.
        EXPECT_EQ(c.offset, ipOffsetInEthernet(frame, c.captured)) << c.types.size() << " " << c.captured;
    }
}

} // namespace nivo
