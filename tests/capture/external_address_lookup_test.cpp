// The Internet-address lookup over a scripted HTTP client: order, pause, reply parsing, configuration.
#include "capture/external_address_lookup.h"

#include "base/file.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

// Answers each URL with a fixed body; a URL without an answer fails like a 404.
class ScriptedFetcher : public UrlFetcher {
public:
    // Keys are whole URLs and match exactly, with scheme, port and path, so a request built with
    // another path counts as unanswered.
    std::map<std::string, std::string> bodies;
    std::vector<std::string> asked;
    int get(const char* url, String& body) override
    {
        // Recorded before the search, so a request that fails still shows up in the order checks.
        asked.emplace_back(url);
        const auto found = bodies.find(url);
        if (found == bodies.end())
            return 0;
        body.assign(found->second);
        return 1;
    }
};

// What the default hosts of lookUp() become: the first host is asked for its root page, the second
// keeps its port and gets /ip.php.
constexpr const char* kPageUrl = "http://echo-a.test/";
constexpr const char* kBareUrl = "http://echo-b.test:8080/ip.php";

struct LookupRun {
    bool found = false;
    std::string address;
    std::vector<std::string> asked;
    std::vector<unsigned> pauses;
};

// Runs one lookup with a fixed draw. The pause is replaced by a recorder, so no test really waits
// and the requested milliseconds can be compared.
LookupRun lookUp(const std::map<std::string, std::string>& bodies, int draw,
                 IpEchoHosts hosts = {"echo-a.test", "echo-b.test:8080"})
{
    ScriptedFetcher fetcher;
    fetcher.bodies = bodies;
    LookupRun run;
    IpEchoAddressLookup lookup(
        fetcher, hosts, [draw] { return draw; }, [&run](unsigned ms) { run.pauses.push_back(ms); });
    // Filled beforehand so that a failed lookup has to empty it: the run without any answer
    // expects "" and not this text.
    String address("stale");
    run.found = lookup.lookup(address);
    run.address = address.str();
    run.asked = fetcher.asked;
    return run;
}

} // namespace

TEST(IpEchoAddressLookup, RepliesOfBothServices)
{
    const struct {
        const char* body;
        bool marker;
        const char* address; // null: the reply holds none
    } cases[] = {
        {"<html><body>CURRENT IP ADDRESS: 203.0.113.7</body></html>", true, "203.0.113.7"},
        {"Current IP Address: 203.0.113.7\r\n<br>x", true, "203.0.113.7"},
        {"current ip address: 198.51.100.2 \t\nnext", true, "198.51.100.2"},
        {"ip: 1.2.3.4 and current ip address: 5.6.7.8<", true, "5.6.7.8"},
        {"<html>your address is 203.0.113.7</html>", true, nullptr},
        {"current ip address: <b>203.0.113.7</b>", true, nullptr},
        {"203.0.113.7\r\n", false, "203.0.113.7"},
        {"203.0.113.7\n\n", false, "203.0.113.7"},
        {"  203.0.113.7  ", false, "  203.0.113.7"},
        {"", false, nullptr},
        {" \r\n203.0.113.7", false, nullptr},
    };
    for (const auto& c : cases) {
        String address;
        const bool found =
            IpEchoAddressLookup::extractAddress(c.body, c.marker ? "current ip address: " : nullptr, address);
        EXPECT_EQ(c.address != nullptr, found) << c.body;
        // A null expectation must not reach the comparison, which would build a std::string from
        // it.
        if (c.address && found) {
            EXPECT_EQ(c.address, address.str()) << c.body;
        }
    }
}

// An even draw (4, 0) starts with the page, an odd one (7, 1) with the bare service. The other
// service is asked only when the first gives no address.
TEST(IpEchoAddressLookup, OrderFollowsTheDrawAndTheSecondWaits100ms)
{
    const std::map<std::string, std::string> both = {{kPageUrl, "Current IP Address: 203.0.113.7</body>"},
                                                     {kBareUrl, "198.51.100.9\r\n"}};
    LookupRun even = lookUp(both, 4);
    EXPECT_TRUE(even.found);
    EXPECT_EQ("203.0.113.7", even.address);
    EXPECT_EQ(std::vector<std::string>{kPageUrl}, even.asked);
    EXPECT_TRUE(even.pauses.empty());

    LookupRun odd = lookUp(both, 7);
    EXPECT_EQ("198.51.100.9", odd.address);
    EXPECT_EQ(std::vector<std::string>{kBareUrl}, odd.asked);

    // A page without the marker fails, and the bare service is asked 100 ms later.
    LookupRun fallback =
        lookUp({{kPageUrl, "<html>no address here</html>"}, {kBareUrl, "198.51.100.9\r\n"}}, 0);
    EXPECT_TRUE(fallback.found);
    EXPECT_EQ("198.51.100.9", fallback.address);
    EXPECT_EQ((std::vector<std::string>{kPageUrl, kBareUrl}), fallback.asked);
    EXPECT_EQ(std::vector<unsigned>{100}, fallback.pauses);

    // Both services fail here, yet there is one pause: it lies between the two requests, and none
    // follows the last.
    LookupRun none = lookUp({}, 1);
    EXPECT_FALSE(none.found);
    EXPECT_EQ("", none.address);
    EXPECT_EQ((std::vector<std::string>{kBareUrl, kPageUrl}), none.asked);
    EXPECT_EQ(std::vector<unsigned>{100}, none.pauses);
}

TEST(IpEchoAddressLookup, CancelledWhileTheFirstServiceIsAskedAsksNoOther)
{
    // The model stops while the first service keeps it waiting: the lookup ends after that one.
    ScriptedFetcher fetcher;
    // The fetcher has to exist before the lookup that takes it, so it holds a reference to this
    // pointer and sees the lookup once the pointer is set below.
    IpEchoAddressLookup* running = nullptr;
    struct CancellingFetcher : UrlFetcher {
        ScriptedFetcher& inner;
        IpEchoAddressLookup*& lookup;
        CancellingFetcher(ScriptedFetcher& f, IpEchoAddressLookup*& l) : inner(f), lookup(l) {}
        int get(const char* url, String& body) override
        {
            // Runs on the thread that is inside lookup(). The inner fetcher has no bodies and
            // fails, which alone would send the lookup on to the second service; only the cancel
            // prevents that.
            lookup->cancel();
            return inner.get(url, body);
        }
    } cancelling(fetcher, running);
    IpEchoAddressLookup lookup(
        cancelling, {"echo-a.test", "echo-b.test:8080"}, [] { return 0; }, [](unsigned) {});
    running = &lookup;
    String address;
    EXPECT_FALSE(lookup.lookup(address));
    EXPECT_EQ(std::vector<std::string>{kPageUrl}, fetcher.asked);
    EXPECT_FALSE(lookup.lookup(address)); // and no later lookup asks anyone
    EXPECT_EQ(std::vector<std::string>{kPageUrl}, fetcher.asked);
}

TEST(IpEchoAddressLookup, CancelEndsTheTransferThatKeepsTheLookupWaiting)
{
    // A service that never answers holds the fetch until the fetcher is cancelled.
    struct SilentFetcher : UrlFetcher {
        // Both flags are atomic because the sampler thread and the test thread share them.
        std::atomic<bool> waiting{false};
        std::atomic<bool> cancelled{false};
        int get(const char*, String&) override
        {
            // Tells the test that the transfer has begun, so that the cancel meets a fetch in
            // progress and not a lookup that has yet to start.
            waiting = true;
            while (!cancelled.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        }
        void cancel() override { cancelled = true; }
    } silent;
    IpEchoAddressLookup lookup(
        silent, {"echo-a.test", "echo-b.test:8080"}, [] { return 0; }, [](unsigned) {});
    // Starts as true, so the false expected at the end can only come from the lookup's own result.
    std::atomic<bool> found{true};
    std::thread sampler([&] {
        String address;
        found = lookup.lookup(address);
    });
    while (!silent.waiting.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lookup.cancel();
    // Returns only if cancel() reached the fetcher and released its loop. The join also has to
    // come before the result is read and before the locals used by the thread go away.
    sampler.join();
    EXPECT_FALSE(found.load());
}

TEST(IpEchoAddressLookup, AnEmptyHostIsNeverAsked)
{
    // Draw 0 would begin with the page, but neither host is named, so there is no request and no
    // pause either.
    LookupRun nothing = lookUp({}, 0, {"", ""});
    EXPECT_FALSE(nothing.found);
    EXPECT_TRUE(nothing.asked.empty());
    EXPECT_TRUE(nothing.pauses.empty());

    // With one host named there is nothing to wait between: the bare service is asked at once
    // although the draw favours the page.
    LookupRun onlyBare = lookUp({{"http://echo-b.test/ip.php", "192.0.2.1"}}, 0, {"", "echo-b.test"});
    EXPECT_EQ("192.0.2.1", onlyBare.address);
    EXPECT_EQ(std::vector<std::string>{"http://echo-b.test/ip.php"}, onlyBare.asked);
    EXPECT_TRUE(onlyBare.pauses.empty());
}

TEST(IpEchoAddressLookup, HostsFromTheBuildOrTheSettings)
{
    // The semicolon separates page host from bare host, blanks around each are dropped and a port
    // stays part of its host. Without a semicolon the second host is empty.
    const IpEchoHosts parsed = parseIpEchoHosts(" a.test ; 127.0.0.1:8080 ");
    EXPECT_EQ("a.test", parsed.echoPage.str());
    EXPECT_EQ("127.0.0.1:8080", parsed.bareEcho.str());
    EXPECT_EQ("", parseIpEchoHosts("only-a").bareEcho.str());
    EXPECT_EQ("b", parseIpEchoHosts(";b").bareEcho.str());

    // The build's default reaches the lookup (empty unless the build names the hosts).
    const IpEchoHosts built = configuredIpEchoHosts(nullptr);
    const IpEchoHosts fromBuild = parseIpEchoHosts(NIVO_TEST_IP_ECHO_HOSTS);
    EXPECT_EQ(fromBuild.echoPage.str(), built.echoPage.str());
    EXPECT_EQ(fromBuild.bareEcho.str(), built.bareEcho.str());
    const std::string exe = test::workingPath("lookup-test.exe");
    const std::string ini = test::workingPath("lookup-test.ini");
    // A file left by an earlier run could already name hosts and spoil the comparison with the
    // unset value below.
    deleteFile(ini.c_str());
    SettingsStore store;
    ASSERT_EQ(1, store.open(SettingsMode::IniFile, kSettingsKeyPath, exe.c_str()));
    // An open store without the value must give the same hosts as no store at all.
    const IpEchoHosts unset = configuredIpEchoHosts(&store);
    EXPECT_EQ(built.echoPage.str(), unset.echoPage.str());
    EXPECT_EQ(built.bareEcho.str(), unset.bareEcho.str());
    ASSERT_EQ(1, store.setString(kIpEchoHostsValue, "127.0.0.1:8001;127.0.0.1:8002"));
    const IpEchoHosts set = configuredIpEchoHosts(&store);
    EXPECT_EQ("127.0.0.1:8001", set.echoPage.str());
    EXPECT_EQ("127.0.0.1:8002", set.bareEcho.str());

    // Hosts named in the settings replace the ones the lookup was made with, at its first lookup.
    ScriptedFetcher fetcher;
    fetcher.bodies["http://127.0.0.1:8002/ip.php"] = "203.0.113.9";
    // Draw 1 begins with the bare service, so the single scripted answer on port 8002 is enough
    // and the page host is never asked.
    IpEchoAddressLookup lookup(
        fetcher, {"echo-a.test", "echo-b.test"}, [] { return 1; }, [](unsigned) {});
    // The store is read during the first lookup and not here, so it is closed only after that
    // lookup.
    lookup.readHostsAtFirstLookup(&store);
    String address;
    EXPECT_TRUE(lookup.lookup(address));
    EXPECT_EQ("203.0.113.9", address.str());
    EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:8002/ip.php"}, fetcher.asked);
    store.close();
    deleteFile(ini.c_str());
}

} // namespace nivo
