// Socket addresses, the local-address enumeration and the socket engine under Wine. Wine refuses raw
// sockets, so the raw capture's failure path runs for real, and the receive thread runs in datagram
// mode on loopback.
#include "capture/raw_socket_capture.h"

#include "base/clock.h"
#include "capture/capture_manager.h"
#include "capture/fakes.h"
#include "capture/network_binding.h"
#include "capture/windows_adapter_source.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

// Winsock is started and stopped once per test. If start() does not return 1, the fatal assertion
// in SetUp makes gtest skip the test body, though TearDown still runs.
class Sockets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, sockets.start()); }
    void TearDown() override { sockets.stop(); }
    SocketsBinding sockets;
};

// Builds the expected list for localAddress by calling getaddrinfo directly and keeping its order,
// so the comparison covers order as well as contents. A failed query gives an empty list.
std::vector<std::string> systemLocalAddresses(const NameResolution& names)
{
    std::vector<std::string> texts;
    addrinfo* results = nullptr;
    if (getaddrinfo("", nullptr, nullptr, &results) != 0)
        return texts;
    for (const addrinfo* result = results; result; result = result->ai_next) {
        SocketAddress address;
        address.assign(result->ai_addr, result->ai_addrlen);
        texts.push_back(address.toText(names).str());
    }
    // Freed only after the loop, because each ai_addr points into this list.
    freeaddrinfo(results);
    return texts;
}

// The datagrams a socket engine delivered.
struct Received {
    // Guards both fields below: the engine's receive thread writes them while the test thread
    // reads them.
    std::mutex lock;
    std::vector<std::size_t> lengths;
    std::string firstBytes;

    // Takes the lock itself, so a caller must not already hold it; std::mutex is not recursive.
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lengths.size();
    }
};

// Sends one datagram of the given size, filled with 'n', to a port on loopback. The port comes in
// host order and is converted here.
void sendDatagram(std::uint16_t port, std::size_t size)
{
    const SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string payload(size, 'n');
    sendto(sender, payload.data(), static_cast<int>(payload.size()), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    closesocket(sender);
}

// Polls about every 10 ms. The condition is tested before the clock, so one that already holds
// returns true even with a timeout of 0. No lock is held during the call, so the condition may
// take one.
bool waitUntil(const std::function<bool()>& done, std::uint64_t milliseconds)
{
    const std::uint64_t end = tickCount64() + milliseconds;
    while (!done()) {
        if (tickCount64() > end)
            return false;
        Sleep(10);
    }
    return true;
}

} // namespace

TEST_F(Sockets, AddressTextRoundTripsThroughEachResolution)
{
    // The three tables drive three conversion paths: the full one has getaddrinfo, stringOnly has
    // just the two Winsock string functions, and the empty one leaves inet_addr.
    NameResolution none;
    NameResolution stringOnly;
    stringOnly.stringToAddress = sockets.functions().stringToAddress;
    stringOnly.addressToString = sockets.functions().addressToString;
    const struct {
        const char* name;
        const NameResolution* names;
        const char* text;
        const char* expected; // nullptr: not converted
    } cases[] = {
        {"getaddrinfo", &sockets.functions(), "192.0.2.14", "192.0.2.14"},
        {"getaddrinfo", &sockets.functions(), "::1", "::1"},
        {"WSAStringToAddressA", &stringOnly, "10.1.2.3", "10.1.2.3"},
        {"WSAStringToAddressA", &stringOnly, "fe80::1", "fe80::1"},
        {"inet_addr", &none, "127.0.0.1", "127.0.0.1"},
        {"inet_addr", &none, "::1", nullptr}, // IPv4 only
        {"inet_addr", &none, "not an address", nullptr},
    };
    for (const auto& c : cases) {
        SocketAddress address;
        const bool converted = address.fromText(c.text, *c.names);
        EXPECT_EQ(c.expected != nullptr, converted) << c.name << " " << c.text;
        if (!c.expected) {
            // A failed conversion must also leave the address empty, not half filled.
            EXPECT_TRUE(address.empty());
            continue;
        }
        // Formatted with the full table whichever path parsed the text, since the empty table
        // could not give an IPv6 text back.
        EXPECT_EQ(c.expected, address.toText(sockets.functions()).str()) << c.name;
        EXPECT_EQ(std::strchr(c.text, ':') ? 28 : 16, address.length()) << c.name << " " << c.text;
    }
}

TEST_F(Sockets, SetPortKeepsTheAddress)
{
    SocketAddress address;
    ASSERT_TRUE(address.fromText("127.0.0.1", sockets.functions()));
    address.setPort(8080);
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address.get());
    EXPECT_EQ(8080, ntohs(ipv4->sin_port));
    EXPECT_EQ("127.0.0.1", address.toText(sockets.functions()).str());
    // Other families have no text without WSAAddressToStringA.
    ASSERT_TRUE(address.fromText("::1", sockets.functions()));
    EXPECT_EQ("", address.toText(NameResolution{}).str());
}

TEST_F(Sockets, LocalAddressesAsTheSystemListsThem)
{
    std::vector<std::string> found;
    SocketAddress address;
    // The enumeration ends at the first index for which localAddress returns false; the limit of
    // 64 keeps the loop finite if that never happens.
    for (std::uint32_t n = 0; localAddress(n, sockets.functions(), address) && n < 64; ++n)
        found.push_back(address.toText(sockets.functions()).str());
    EXPECT_EQ(systemLocalAddresses(sockets.functions()), found);

    // Without getaddrinfo: the host name's IPv4 addresses.
    std::vector<std::string> byHostName;
    char host[256] = {};
    // Passing 255 of the 256 zeroed bytes keeps a terminator in the buffer whatever the name's
    // length.
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    const hostent* entry = gethostbyname(host);
    ASSERT_NE(nullptr, entry);
    // The host entry and inet_ntoa's buffer both belong to Winsock and may be overwritten by later
    // calls, so each text is copied into a string at once.
    for (int i = 0; entry->h_addr_list[i]; ++i)
        byHostName.push_back(inet_ntoa(*reinterpret_cast<const in_addr*>(entry->h_addr_list[i])));
    found.clear();
    for (std::uint32_t n = 0; localAddress(n, NameResolution{}, address) && n < 64; ++n)
        found.push_back(address.toText(sockets.functions()).str());
    EXPECT_EQ(byHostName, found);

    ObjectList<PacketCapture> captures;
    // The result tells whether any capture was added, so it must be true exactly when the host
    // name gave an address.
    EXPECT_EQ(!found.empty(), enumerateRawCaptures(captures, NameResolution{}));
    std::vector<std::string> enumerated;
    captures.forEach(
        [&](PacketCapture& capture) { enumerated.insert(enumerated.begin(), capture.addressText().str()); });
    EXPECT_EQ(found, enumerated); // inserted at the front: the list reads in reverse
    captures.clear();
}

TEST_F(Sockets, EngineReceivesDatagramsUntilClosed)
{
    // Declared before the engine, so it is destroyed after it: the handler holds a reference to it
    // and runs on the receive thread.
    Received received;
    SocketEngine engine;
    // Port 0 lets the system choose a free port, which boundPort then reports.
    ASSERT_EQ(1, engine.open(SocketEngine::Mode::Datagram, 0, "127.0.0.1", sockets.functions(),
                             [&](const std::uint8_t* data, std::size_t length) {
                                 std::lock_guard<std::mutex> guard(received.lock);
                                 received.lengths.push_back(length);
                                 // Only the first datagram fills this, and three bytes are copied,
                                 // so that datagram must hold at least three.
                                 if (received.firstBytes.empty())
                                     received.firstBytes.assign(reinterpret_cast<const char*>(data), 3);
                             }));
    ASSERT_NE(0, engine.boundPort());
    sendDatagram(engine.boundPort(), 1500);
    sendDatagram(engine.boundPort(), 20);
    EXPECT_TRUE(waitUntil([&] { return received.count() == 2; }, 5000));
    {
        // The inner scope releases the lock before the engine is closed, so the receive thread
        // cannot be left waiting for it.
        std::lock_guard<std::mutex> guard(received.lock);
        EXPECT_EQ((std::vector<std::size_t>{1500, 20}), received.lengths);
        EXPECT_EQ("nnn", received.firstBytes);
    }
    // The thread waits in select; closing the socket ends it well within the engine's 2000 ms.
    Sleep(300);
    const std::uint64_t before = tickCount64();
    EXPECT_EQ(1, engine.close());
    const std::uint64_t took = tickCount64() - before;
    // The engine's 2000 ms plus 100 ms for timer steps and scheduling.
    EXPECT_LT(took, 2100u);
    std::printf("engine close took %llu ms\n", static_cast<unsigned long long>(took));
    // Closing an engine that is not open returns 0 and does no harm.
    EXPECT_EQ(0, engine.close());
    EXPECT_FALSE(engine.isOpen());

    // It can be opened again.
    ASSERT_EQ(1, engine.open(SocketEngine::Mode::Datagram, 0, "127.0.0.1", sockets.functions(),
                             [&](const std::uint8_t*, std::size_t length) {
                                 std::lock_guard<std::mutex> guard(received.lock);
                                 received.lengths.push_back(length);
                             }));
    // The port is read again, as the second open may have been given another one.
    sendDatagram(engine.boundPort(), 7);
    // The earlier two entries were not cleared, so one more datagram makes three.
    EXPECT_TRUE(waitUntil([&] { return received.count() == 3; }, 5000));
    EXPECT_EQ(1, engine.close());
}

TEST_F(Sockets, EngineFailsOnATextThatIsNoAddress)
{
    SocketEngine engine;
    // The handler can be null because open fails on the address and nothing is ever delivered.
    EXPECT_EQ(0, engine.open(SocketEngine::Mode::Datagram, 0, "no address", NameResolution{}, nullptr));
    EXPECT_FALSE(engine.isOpen());
    EXPECT_EQ(0, engine.close());
}

// Wine has no receive-all raw sockets (like Windows without administrator rights): starting the
// capture of an adapter fails and the capture manager asks for the rights.
TEST(RawSocketCaptureWine, StartFailsAndTheManagerAsksForAdministratorRights)
{
    NetworkBinding binding;
    ASSERT_EQ(1, binding.start());
    // Each object here uses the ones before it, so the order of construction matters.
    InetMibAgent agent(binding.snmp());
    WindowsAdapterSource adapters(binding.ipHelper(), agent);
    AdapterInventory inventory(&adapters);
    ASSERT_TRUE(inventory.enumerate());
    String address;
    // Stops at the first adapter that yields an IPv4 address; an address still empty afterwards
    // means none did.
    for (AdapterEntry* entry = inventory.entries().first(); entry && address.empty();
         entry = inventory.entries().next(entry))
        inventory.getIpv4Address(*entry, 0, address);
    ASSERT_FALSE(address.empty()) << "no adapter with an IPv4 address";

    SocketAddress bound;
    ASSERT_TRUE(bound.fromText(address.c_str(), binding.names()));
    // The test owns this capture and deletes it at the end; the monitor object only borrows the
    // pointer.
    auto* capture = new RawSocketCapture(bound, binding.names());
    EXPECT_EQ(address, capture->addressText());
    std::array<std::uint8_t, 4> bytes{};
    ASSERT_TRUE(capture->ipv4Address(bytes));
    EXPECT_EQ(address, String(inet_ntoa(*reinterpret_cast<const in_addr*>(bytes.data()))));

    TrafficModel model;
    fakes::FakeMessages messages;
    CaptureServices services;
    services.messages = &messages;
    CaptureManager manager(model, services);
    MonitorObject object;
    object.rawCapture = capture;
    EXPECT_FALSE(manager.startObjectCapture(object));
    std::printf("raw socket error %d\n", capture->lastError());
    EXPECT_NE(0, capture->lastError());
    // Comparing the whole list also proves that the message was shown once and no other with it.
    EXPECT_EQ(std::vector<std::string>{CaptureManager::kMessageNoRights}, messages.shown);
    EXPECT_EQ(0, capture->stop()); // nothing was started
    // The monitor object outlives the capture, so its pointer is cleared before the delete.
    object.rawCapture = nullptr;
    delete capture;
    // The adapter entries are dropped while the binding is still started.
    inventory.clear();
    binding.stop();
}

} // namespace nivo
