/*
 * Runs the real server on a loopback port and talks to it over plain sockets, so the bytes on the
 * wire are what is checked. ServedPanel builds the model, the panel and the server, starts the
 * server and stops it when the test ends. OpenConnection is the client's end; request puts one
 * HTTP exchange on top of it and splits the answer. The tests look at the answers and also at the
 * model behind them, to see that refused requests changed nothing. The last ones hold many
 * connections open and measure time.
 */
#include "web/web_server.h"

#include "panel/panel_fixture.h"
#include "scratch_directory.h"
#include "settings/settings_store.h"
#include "web/web_panel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

using fakes::PanelModel;
using fakes::programTemplates;

namespace {

constexpr const char* kToken = "test-token-0123456789";

// Records which rows were asked to expand instead of expanding them. The server calls it from a
// thread of its own while the test runs, so the list is guarded by a lock.
class RecordingCapture final : public PanelCapture {
public:
    explicit RecordingCapture(HiddenItemList& hidden) : hidden_(hidden) {}
    HiddenItemList& hiddenItems() override { return hidden_; }
    void toggleExpand(std::uint32_t index) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        toggled_.push_back(index);
    }
    void collapseAll() override {}
    std::vector<std::uint32_t> toggled()
    {
        // The list is copied under the lock, so the caller compares a copy that later calls cannot
        // change.
        std::lock_guard<std::mutex> guard(lock_);
        return toggled_;
    }

private:
    HiddenItemList& hidden_;
    std::mutex lock_;
    std::vector<std::uint32_t> toggled_;
};

// The real server on a free loopback port, over a model with one expanded adapter "veth0".
struct ServedPanel : PanelModel {
    ServedPanel()
    {
        // The settings, the model and the notifier are set up before the server starts, so no
        // request can meet a half-built panel.
        settings.open(SettingsMode::IniFile, kSettingsKeyPath, (scratch.path() / "nivo").c_str());
        adapter = &addAdapter("Wired", "10.0.0.2", true);
        entries.back()->adapterName = "veth0";
        model.setPanelNotifier(&panel);
        // Port 0 asks the system for a free port. bind writes the port it got back into listen,
        // and the requests of the tests read it from there.
        EXPECT_TRUE(server.bind(listen, true));
        server.start();
    }
    // Runs before any member is destroyed, so the server has ended while the panel and the model
    // it uses still exist. The test of stop has already called it by then, so a second call must
    // be accepted.
    ~ServedPanel() { server.stop(); }

    std::string origin() const { return listen.origin(); }
    std::string metrics();

    // The order of these members matters: the settings write into the scratch directory, the panel
    // refers to the capture and the settings, and the server to the panel and the pictures.
    // Members are destroyed in reverse, so each goes before what it uses.
    fakes::ScratchDirectory scratch{"web"};
    SettingsStore settings;
    MonitorObject* adapter = nullptr;
    RecordingCapture capture{hidden};
    WebPanel panel{model, capture, programTemplates(), &settings, 0, std::string("?token=") + kToken};
    EmbeddedPanelResources files;
    WebServer server{panel, kToken, picturesIn(files)};
    ListenAddress listen{"127.0.0.1", 0};
};

// A connection that is open and has sent `bytes`; closed with its owner.
struct OpenConnection {
    OpenConnection(const ListenAddress& listen, const std::string& bytes)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listen.port);
        inet_pton(AF_INET, listen.host.c_str(), &address.sin_addr);
        // After five seconds without data recv fails instead of waiting on, so a silent server
        // makes a test fail and not hang.
        timeval timeout{5, 0};
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Without MSG_NOSIGNAL, sending to a connection that the server has already closed would
        // raise SIGPIPE and end the whole test program. connected becomes true only when all the
        // bytes were taken.
        connected =
            connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    ~OpenConnection() { close(socket); }
    // A copy would close the same descriptor a second time.
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

    // What arrives until the server closes the connection (or the first `limit` bytes).
    std::string rest(std::size_t limit = 1 << 20)
    {
        std::string answer;
        char buffer[4096];
        ssize_t got = 0;
        // A return of 0 means the server closed and a negative one an error or the time-out. All
        // of them end the loop, and what came before is still returned.
        while (answer.size() < limit && (got = recv(socket, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
        return answer;
    }

    // Initialized before the constructor's body runs, which already sets options on it. The
    // leading colons are needed because the member hides the system call of the same name.
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    bool connected = false;
};

// Sends raw bytes on a new connection and returns all the server answers until it closes.
std::string sendAndRead(const ListenAddress& listen, const std::string& bytes)
{
    OpenConnection connection(listen, bytes);
    return connection.connected ? connection.rest() : std::string();
}

std::string statusLine(const std::string& answer)
{
    // With no line end in the answer find returns npos and the whole text is returned; an empty
    // answer stays empty.
    return answer.substr(0, answer.find("\r\n"));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 0; // 0: no answer
    std::string body;
};

// One request on a connection of its own, as a browser on this machine sends it.
Reply request(const ListenAddress& listen, const std::string& method, const std::string& path,
              const Headers& headers = {}, const std::string& body = "")
{
    // The answer is read until the server closes, so the request asks for that; on a connection
    // kept alive each call would last until the receive time-out.
    std::string bytes = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
    bool hostGiven = false;
    for (const auto& [name, value] : headers) {
        bytes += name + ": " + value + "\r\n";
        hostGiven = hostGiven || name == "Host";
    }
    // A case may bring its own Host. Adding the real one beside it would make two, which the
    // server refuses for that reason alone.
    if (!hostGiven)
        bytes += "Host: " + listen.authority() + "\r\n";
    // The length is sent for an empty body too, as in the case that hides without a name.
    if (method == "POST")
        bytes += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    const std::string answer = sendAndRead(listen, bytes + "\r\n" + body);
    Reply reply;
    const std::size_t headEnd = answer.find("\r\n\r\n");
    // An answer without a complete head leaves the status at 0, which no case expects.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return reply;
    // The status begins after the nine characters of "HTTP/1.1 ", and atoi stops at the space
    // behind the digits: "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::atoi(answer.c_str() + 9);
    reply.body = answer.substr(headEnd + 4);
    return reply;
}

// Defined down here because it needs request. The text returned on failure matches no metric, so
// the search in the test fails and can print it.
std::string ServedPanel::metrics()
{
    const Reply reply = request(listen, "GET", std::string("/metrics?token=") + kToken);
    return reply.status == 200 ? reply.body : "<failed>";
}

} // namespace

TEST(WebServer, AnswersOnlyRequestsWithTheHostTheTokenAndForChangesTheOrigin)
{
    ServedPanel served;
    const std::string token = std::string("token=") + kToken;
    const std::string bearer = std::string("Bearer ") + kToken;
    const std::string origin = served.origin();
    // The cases share one server. The refused expansions that carry a valid number use 2, 3 and 4
    // while the accepted one uses 1, so the recorded list shows which of them got through. The
    // guard comes before the path: an unknown path gives 404 with the token but 403 without it,
    // and so reveals nothing about which paths exist.
    const struct {
        const char* what;
        const char* method;
        std::string path;
        Headers headers;
        std::string body;
        int status;
    } cases[] = {
        {"page", "GET", "/?" + token, {}, "", 200},
        {"page, bearer", "GET", "/", {{"Authorization", bearer}}, "", 200},
        {"page, no token", "GET", "/", {}, "", 403},
        {"page, wrong token", "GET", "/?token=test-token-0123456788", {}, "", 403},
        {"page, rebound host", "GET", "/?" + token, {{"Host", "attacker.example"}}, "", 403},
        {"script", "GET", "/panel.js?" + token, {}, "", 200},
        {"picture", "GET", "/res/IDR_CPU?" + token, {}, "", 200},
        {"picture, no token", "GET", "/res/IDR_CPU", {}, "", 403},
        {"unknown picture", "GET", "/res/IDR_NONE?" + token, {}, "", 404},
        {"picture path escape", "GET", "/res/..%2F..%2Fpage.htm?" + token, {}, "", 404},
        {"unknown path", "GET", "/nothing?" + token, {}, "", 404},
        {"unknown path, no token", "GET", "/nothing", {}, "", 403},
        {"config", "GET", "/config?" + token, {}, "", 200},
        {"metrics, bearer", "GET", "/metrics", {{"Authorization", bearer}}, "", 200},
        {"metrics, no token", "GET", "/metrics", {}, "", 403},
        {"expand", "POST", "/external/Expand", {{"Authorization", bearer}, {"Origin", origin}}, "n=1", 200},
        {"expand by get", "GET", "/external/Expand?n=1&" + token, {}, "", 405},
        {"expand, no origin", "POST", "/external/Expand", {{"Authorization", bearer}}, "n=2", 403},
        {"expand, other origin",
         "POST",
         "/external/Expand",
         {{"Authorization", bearer}, {"Origin", "http://attacker.example"}},
         "n=3",
         403},
        {"expand, no token", "POST", "/external/Expand", {{"Origin", origin}}, "n=4", 403},
        {"expand, no number",
         "POST",
         "/external/Expand",
         {{"Authorization", bearer}, {"Origin", origin}},
         "n=x",
         400},
        {"expand, negative",
         "POST",
         "/external/Expand",
         {{"Authorization", bearer}, {"Origin", origin}},
         "n=-1",
         400},
        {"hide, cross origin",
         "POST",
         "/hide",
         {{"Authorization", bearer}, {"Origin", "null"}},
         "name=DNS",
         403},
        {"hide, no name", "POST", "/hide", {{"Authorization", bearer}, {"Origin", origin}}, "", 400},
        {"options, cross origin",
         "POST",
         "/config/options?" + token,
         {{"Origin", "http://attacker.example"}},
         "alternative=on",
         403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request(served.listen, c.method, c.path, c.headers, c.body).status, c.status) << c.what;

    // Only the accepted requests did anything.
    EXPECT_EQ(served.capture.toggled(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(served.hidden.names().empty());
    EXPECT_EQ(served.panel.flags(), 0u);
    EXPECT_FALSE(std::filesystem::exists(served.scratch.path() / "nivo.ini")) << "a refused request wrote";

    // The form of the configuration page, from its own origin, changes and saves the options.
    const Reply saved = request(served.listen, "POST", "/config/options?" + token,
                                {{"Referer", origin + "/config?" + token}}, "alternative=on&processNames=on");
    EXPECT_EQ(saved.status, 303);
    // Both boxes are sent as on, yet only one flag is set: process names being on means that their
    // flag, which turns them off, stays clear.
    EXPECT_EQ(served.panel.flags(), option_flag::kAlternativeStyle);
    // The default of -1 tells a setting that was never written from a saved zero.
    EXPECT_EQ(served.settings.getInt("Flags", -1), static_cast<std::int32_t>(option_flag::kAlternativeStyle));
}

TEST(WebServer, HideAsksAboutTheItemThePageShowedAfterANewItemMovedTheRows)
{
    ServedPanel served;
    served.addItem(*served.adapter, "DNS");
    served.addItem(*served.adapter, "Ping"); // the page shows Ping in row 0, DNS in row 1
    served.addItem(*served.adapter, "ICMP"); // comes first: row 1 is Ping now, until the page refreshes
    const Headers headers = {{"Authorization", std::string("Bearer ") + kToken}, {"Origin", served.origin()}};
    // Only asks which item is meant and returns the answer's body; hiding takes the separate
    // request at the end of the test.
    const auto ask = [&](const std::string& body) {
        return request(served.listen, "POST", "/external/Hide", headers, body).body;
    };
    // Row 1 holds Ping by now, so the answer DNS shows that the name sent by the page wins over
    // the row number.
    EXPECT_EQ(ask("c=1&name=DNS"), R"({"name":"DNS","question":"你想隐藏DNS流量？"})");
    // A name that is gone gives an empty answer and does not fall back to the row, which would
    // offer to hide a different item.
    EXPECT_EQ(ask("c=1&name=Gone"), R"({"name":"","question":""})") << "an item no longer shown";
    EXPECT_EQ(ask("c=1"), R"({"name":"Ping","question":"你想隐藏Ping流量？"})") << "a page that names no row";

    EXPECT_EQ(request(served.listen, "POST", "/hide", headers, "name=DNS").status, 200);
    EXPECT_EQ(served.hidden.names(), std::vector<String>{String("DNS")});
}

TEST(WebServer, NeverSharesAPortAndTakesAnotherOnlyWhenAllowed)
{
    ServedPanel served;
    // This server is only bound and never started, so it can do without pictures.
    WebServer second{served.panel, kToken, nullptr};
    // A copy, because bind writes the port it took into its argument and the first server's
    // address is still needed for the comparison.
    ListenAddress same = served.listen;
    EXPECT_FALSE(second.bind(same, false)) << "two servers on one port would split the pages between them";
    EXPECT_TRUE(second.bind(same, true));
    EXPECT_NE(same.port, served.listen.port);
}

TEST(WebServer, MetricsCountEveryByteSinceStartEvenOfItemsThatExpired)
{
    ServedPanel served;
    TrafficItem& item = served.addItem(*served.adapter, "a\"b\\c\nd");
    // Bytes of the second in progress count once that second is completed.
    item.history[served.model.sampleIndex()] = {300, 100};
    // Completes the second that holds 300 and 100 bytes, which adds them to the totals.
    served.model.tick();
    const std::string first = served.metrics();
    // In the metrics text a quote, a backslash and a newline inside a label are written with a
    // backslash in front, the newline as the letter n. The C++ literal doubles those backslashes
    // once more.
    EXPECT_NE(first.find("# TYPE nivo_item_receive_bytes_total counter\n"
                         "nivo_item_receive_bytes_total{adapter=\"veth0\",item=\"a\\\"b\\\\c\\nd\"} 300\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("nivo_item_transmit_bytes_total{adapter=\"veth0\",item=\"a\\\"b\\\\c\\nd\"} 100\n"),
              std::string::npos);
    // Only the item's history was filled, so the adapter stays at zero: its total is counted from
    // its own history and is not the sum of its items.
    EXPECT_NE(first.find("nivo_adapter_receive_bytes_total{adapter=\"veth0\"} 0\n"), std::string::npos);

    item.history[served.model.sampleIndex()] = {20, 5};
    // Runs kHistorySlots + 1 times. The first tick completes the second with the 20 and 5 bytes,
    // and the others carry it out of the history, after which the item has no traffic left to keep
    // it.
    for (std::uint32_t second = 0; second <= kHistorySlots; ++second)
        served.model.tick();
    {
        // The list is read under its shared lock, and the block gives the lock back before the
        // next request goes out.
        SharedLock lock(served.model.objects());
        EXPECT_EQ(served.adapter->items.first(), nullptr) << "the idle item expires from the history";
    }
    const std::string later = served.metrics();
    // 300 + 20 gives 320 received, and 100 + 5 gives 105 sent on the next line. The sums outlive
    // the item, so a counter does not fall when its item expires.
    EXPECT_NE(later.find("item=\"a\\\"b\\\\c\\nd\"} 320\n"), std::string::npos) << later;
    EXPECT_NE(later.find("item=\"a\\\"b\\\\c\\nd\"} 105\n"), std::string::npos) << later;
}

namespace {

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    // Searching on from the next character counts overlapping finds too; the parts used here
    // cannot overlap themselves.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

} // namespace

// Each case is one connection: the bytes go out at once, and the answer must come and the connection
// close within two seconds.
TEST(WebServer, RefusesWhatTheHttpRulesRefuseWithOneAnswerAndAClose)
{
    ServedPanel served;
    const std::string host = "Host: " + served.listen.authority() + "\r\n";
    const std::string token = std::string("?token=") + kToken;
    const std::string script = "/panel.js" + token;
    // Both beginnings stop before the blank line, so that each case can add headers and end the
    // head itself. The POST carries a valid token and origin, so those cases are refused for their
    // form and not by the guard.
    const std::string get = "GET " + script + " HTTP/1.1\r\n" + host;
    const std::string post = "POST /hide HTTP/1.1\r\n" + host + "Authorization: Bearer " + kToken +
                             "\r\nOrigin: " + served.origin() + "\r\n";
    // The strings with a NUL are built with their length of 10, since a plain literal would end at
    // the NUL. Some cases put a complete second request behind the refused one: if the server read
    // on after refusing, a second answer would come.
    const struct {
        const char* what;
        std::string bytes;
        const char* status; // the one answer's status line; "" for none at all
        const char* header; // a header the answer must carry, if any
    } cases[] = {
        {"bare CR in a value", get + "X: a\rb\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"NUL in a value", get + std::string("X: a\0b\r\n\r\n", 10), "HTTP/1.1 400 Bad Request", ""},
        {"NUL in a name", get + std::string("X\0Y: a\r\n\r\n", 10), "HTTP/1.1 400 Bad Request", ""},
        // A bare LF as a line end is refused at once, not waited on.
        {"bare LF line ends",
         "GET " + script + " HTTP/1.1\nHost: " + served.listen.authority() + "\nConnection: close\n\n",
         "HTTP/1.1 400 Bad Request", ""},
        {"second Host", get + "Host: attacker.example\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"empty coding, then chunked",
         post + "Transfer-Encoding: \r\nTransfer-Encoding: chunked\r\n\r\n" + "0\r\n\r\n" + get + "\r\n",
         "HTTP/1.1 400 Bad Request", ""},
        {"length and coding", post + "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", ""},
        {"chunked body", post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented",
         ""},
        {"two lengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxx", "HTTP/1.1 400 Bad Request",
         ""},
        {"body over its limit", post + "Content-Length: 100000\r\n\r\n" + std::string(2000, 'x'),
         "HTTP/1.1 413 Content Too Large", ""},
        {"head over its limit", get + "X: " + std::string(40000, 'x') + "\r\n\r\n", "HTTP/1.1 431", ""},
        {"refusal ends the connection", "GET / HTTP/1.1\r\n" + host + "\r\n" + get + "\r\n",
         "HTTP/1.1 403 Forbidden", "Connection: close"},
        {"other method", "PUT /" + token + " HTTP/1.1\r\n" + host + "Origin: " + served.origin() + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
        {"other method, no origin", "DELETE /" + token + " HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 403 Forbidden", ""},
        {"GET of a change", "GET /hide" + token + " HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 405 Method Not Allowed", "Allow: POST"},
        {"POST of a page",
         "POST /config" + token + " HTTP/1.1\r\n" + host + "Origin: " + served.origin() +
             "\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
        {"absolute target of another server",
         "GET http://attacker.example" + script + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403 Forbidden",
         ""},
        {"unknown path", "GET /nothing" + token + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found",
         ""},
        {"no request line", "NONSENSE\r\n\r\n", "", ""}, // closed without an answer
    };
    for (const auto& c : cases) {
        const auto before = std::chrono::steady_clock::now();
        OpenConnection connection(served.listen, c.bytes);
        // Shortens the connection's own five seconds to the limit of the test. On a connection
        // left open recv then gives up only after two seconds, and the check of the elapsed time
        // fails.
        timeval timeout{2, 0};
        setsockopt(connection.socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const std::string answer = connection.rest();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2))
            << c.what << " kept open";
        // Only as many characters as the case names are compared, so "HTTP/1.1 431" leaves the
        // reason open. For an empty status this comparison holds for whatever came; the count on
        // the next line is what proves that no answer was sent.
        EXPECT_EQ(statusLine(answer).substr(0, std::strlen(c.status)), c.status) << c.what << ":\n" << answer;
        EXPECT_EQ(count(answer, "HTTP/1.1 "), *c.status ? 1u : 0u) << c.what << ":\n" << answer;
        // The line end in front makes sure that the header starts a line and is not part of
        // another value.
        if (*c.header) {
            EXPECT_NE(answer.find(std::string("\r\n") + c.header), std::string::npos) << c.what << ":\n"
                                                                                      << answer;
        }
    }
    EXPECT_TRUE(served.hidden.names().empty()) << "no refused request hid anything";
}

TEST(WebServer, AnswersHeadWithoutABodyAndTakesAbsoluteTargetsAndAnyCaseOfBearer)
{
    ServedPanel served;
    const std::string host = "Host: " + served.listen.authority() + "\r\n";
    const std::string script = std::string("/panel.js?token=") + kToken;
    // Both requests go out in one piece on one connection, and only the second asks for a close. A
    // body sent after HEAD would stand between the two answers.
    const std::string answers =
        sendAndRead(served.listen, "HEAD " + script + " HTTP/1.1\r\n" + host + "\r\n" + "GET " + script +
                                       " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    ASSERT_EQ(count(answers, "HTTP/1.1 200 OK\r\n"), 2u) << "the answer after HEAD is read right:\n"
                                                         << answers;
    // The search starts at 1 to skip the first status line. The second must begin right after the
    // four characters that end the first head.
    const std::size_t second = answers.find("HTTP/1.1 200 OK\r\n", 1);
    EXPECT_EQ(answers.find("\r\n\r\n") + 4, second) << "HEAD is answered without a body";
    EXPECT_NE(answers.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);

    // The blank line is missing here, because the loop adds Connection: close and the end of the
    // head to each case.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"absolute target", "GET http://" + served.listen.authority() + script + " HTTP/1.1\r\n" + host},
        {"absolute target, other spelling of the address",
         "GET http://127.000.000.001:" + std::to_string(served.listen.port) + script + " HTTP/1.1\r\n" +
             host},
        {"host, other spelling",
         "GET " + script + " HTTP/1.1\r\nHost: 127.0.0.001:" + std::to_string(served.listen.port) + "\r\n"},
        {"bearer in lower case",
         "GET /panel.js HTTP/1.1\r\n" + host + "Authorization: bearer " + kToken + "\r\n"},
        {"BEARER", "GET /panel.js HTTP/1.1\r\n" + host + "Authorization: BEARER " + kToken + "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusLine(sendAndRead(served.listen, c.bytes + "Connection: close\r\n\r\n")),
                  "HTTP/1.1 200 OK")
            << c.what;
}

TEST(WebServer, StopEndsQuietConnectionsAndOpenStreamsAtOnce)
{
    ServedPanel served;
    OpenConnection quiet(served.listen, "GET / HTTP/1.1\r\n"); // a request that never ends
    OpenConnection page(served.listen, "GET /events?token=" + std::string(kToken) +
                                           " HTTP/1.1\r\nHost: " + served.listen.authority() + "\r\n\r\n");
    ASSERT_TRUE(quiet.connected && page.connected);
    std::string begun;
    char buffer[4096];
    ssize_t got = 0;
    // Reads only up to the first message, because the stream stays open and has no end to wait
    // for. It also makes sure that stop meets a stream in use and not one still being set up.
    while (begun.find("data: ") == std::string::npos &&
           (got = recv(page.socket, buffer, sizeof buffer, 0)) > 0)
        begun.append(buffer, static_cast<std::size_t>(got));
    ASSERT_NE(begun.find("data: "), std::string::npos) << "the page's first message came";

    // The clock covers both the call to stop and the time until each client sees its connection
    // end.
    const auto before = std::chrono::steady_clock::now();
    served.server.stop();
    quiet.rest();
    page.rest();
    // Both see the end long before their own five-second time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

namespace {

// Linux lists each thread of the process as one entry there, so the count takes in the test's own
// threads as well as the server's.
std::size_t threadCount()
{
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    return threads;
}

// Open files for the test's own ends and the server's.
bool openFilesFor(std::size_t connections)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Each connection needs two descriptors, as both ends live in this process, and 256 are kept
    // for the rest: 1000 connections need 2256. The soft limit is never lowered and never set
    // above the hard one; when the hard one is too low the result is false.
    limit.rlim_cur =
        std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 2 * connections + 256));
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= 2 * connections + 256;
}

// A connection opened without waiting for the server to take it.
int connectQuickly(const ListenAddress& listen)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listen.port);
    inet_pton(AF_INET, listen.host.c_str(), &address.sin_addr);
    // On a non-blocking socket connect returns at once and the system finishes the handshake
    // later, so its result says nothing here about success.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

bool isClosedByPeer(int fd)
{
    char byte = 0;
    // 0 is an orderly close, and an error other than "nothing to read yet" is a reset, which also
    // counts as closed. A byte that arrives means open, and this call uses it up.
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

// Half of the held connections trickle a head a byte at a time, half say nothing; the user's own
// request is answered within a second all along, the server makes no thread for them, and once their
// head's deadline has passed they are closed.
TEST(WebServer, AnswersTheUserWhileAThousandConnectionsAreHeld)
{
    constexpr std::size_t kHeld = 1000;
    ASSERT_TRUE(openFilesFor(kHeld)) << "the test needs more open files";
    ServedPanel served;
    std::vector<int> held;
    for (std::size_t i = 0; i < kHeld; ++i)
        held.push_back(connectQuickly(served.listen));
    // Shared with the trickling thread, hence atomic. The list of descriptors needs no lock,
    // because it is complete before the thread starts and stays unchanged until after the join.
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        const std::string head = "GET / HTTP/1.1\r\nHost: " + served.listen.authority() + "\r\nX-Slow: ";
        for (std::size_t sent = 0; trickling; ++sent) {
            // Each round sends one byte on every second connection: first the head, then x without
            // end, so the last header never finishes. A connection that is full or already closed
            // is passed over without waiting.
            for (std::size_t i = 0; i < held.size(); i += 2)
                ::send(held[i], sent < head.size() ? &head[sent] : "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken while the server and the trickling thread are running, so the check in the loop reacts
    // only to threads added later.
    const std::size_t threadsBefore = threadCount();

    std::chrono::steady_clock::duration slowest{};
    const auto start = std::chrono::steady_clock::now();
    // The loop is also the wait for the deadline: the count of closed connections below relies on
    // it having passed for all of them.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(7500)) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(
            request(served.listen, "GET", "/panel.js", {{"Authorization", std::string("Bearer ") + kToken}})
                .status,
            200);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        EXPECT_LE(threadCount(), threadsBefore) << "a thread per connection";
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The thread must have ended before the descriptors are closed, or it could send on a number
    // already given to another file. Up to the join use EXPECT and not ASSERT: an early return
    // would destroy a running std::thread, which ends the program.
    trickling = false;
    trickler.join();
    EXPECT_LT(slowest, std::chrono::seconds(1));
    const auto closed = std::count_if(held.begin(), held.end(), isClosedByPeer);
    EXPECT_EQ(static_cast<std::size_t>(closed), kHeld) << "connections past the head's deadline are closed";
    for (const int fd : held)
        close(fd);
}

// More connections than the server holds: the oldest that never passed the guard make room at once
// (long before their head's deadline), and the user's request is answered.
TEST(WebServer, MakesRoomForTheUserPastItsConnectionLimit)
{
    // The hundred above the limit are what the server has to drop even before the user's own
    // connection arrives.
    constexpr std::size_t kHeld = WebServer::kMaxConnections + 100;
    ASSERT_TRUE(openFilesFor(kHeld)) << "the test needs more open files";
    ServedPanel served;
    std::vector<int> held;
    for (std::size_t i = 0; i < kHeld; ++i)
        held.push_back(connectQuickly(served.listen));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The time includes opening a new connection, which is the step that needs room.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(request(served.listen, "GET", "/panel.js", {{"Authorization", std::string("Bearer ") + kToken}})
                  .status,
              200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    const auto closed = std::count_if(held.begin(), held.end(), isClosedByPeer);
    EXPECT_GE(static_cast<std::size_t>(closed), std::size_t{100}) << "the oldest made room";
    // The upper bound catches a server that makes room by dropping most of the connections, or
    // whose head deadline closes them before the count is taken.
    EXPECT_LT(static_cast<std::size_t>(closed), kHeld / 2) << "only as many as needed";
    for (const int fd : held)
        close(fd);
}

} // namespace nivo
