// The IP-echo lookup over the real HTTP client (WinINet) against the python3 test server on 127.0.0.1.
#include "capture/external_address_lookup.h"

#include "http/local_http_server_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

TEST(IpEchoAddressLookupWine, TheBareServiceAnswersAfterTheEchoPageFails)
{
    nivo::fakes::LocalHttpServer server;
    ASSERT_TRUE(server.running()) << "the python3 test server did not start";
    server.write("files/ip.php", "203.0.113.7\r\n");
    // Both hosts carry the server's /files folder: the echo page is then ".../files/" (404) and the
    // bare service ".../files/ip.php".
    const String host(("127.0.0.1:" + std::to_string(server.port()) + "/files").c_str());
    std::vector<unsigned> pauses;
    HttpUrlFetcher fetcher;
    IpEchoAddressLookup lookup(
        fetcher, {host, host}, [] { return 2; },
        [&pauses](unsigned milliseconds) { pauses.push_back(milliseconds); });
    String address;
    ASSERT_TRUE(lookup.lookup(address));
    EXPECT_EQ("203.0.113.7", address.str());
    EXPECT_EQ(std::vector<unsigned>{100}, pauses);

    server.write("files/ip.php", ""); // an empty answer is no address
    EXPECT_FALSE(lookup.lookup(address));
    EXPECT_EQ("", address.str());
}

TEST(IpEchoAddressLookupWine, CancelEndsALookupThatASilentServiceHolds)
{
    nivo::fakes::LocalHttpServer server;
    ASSERT_TRUE(server.running()) << "the python3 test server did not start";
    const String host(("127.0.0.1:" + std::to_string(server.port()) + "/silent").c_str());
    HttpUrlFetcher fetcher;
    IpEchoAddressLookup lookup(
        fetcher, {host, host}, [] { return 0; }, [](unsigned) {});
    std::atomic<bool> found{true};
    std::thread sampler([&] {
        String address;
        found = lookup.lookup(address);
    });
    Sleep(1000); // the first service has the request by then
    const DWORD before = GetTickCount();
    lookup.cancel();
    sampler.join();
    EXPECT_LT(GetTickCount() - before, 5000u);
    EXPECT_FALSE(found.load());
}

} // namespace nivo
