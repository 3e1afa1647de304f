#include "web/web_server.h"

#include "panel/panel_fixture.h"
#include "scratch_directory.h"
#include "settings/settings_store.h"
#include "web/http_message.h"
#include "web/web_panel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
        settings.open(SettingsMode::IniFile, kSettingsKeyPath, (scratch.path() / "nivo").c_str());
        adapter = &addAdapter("Wired", "10.0.0.2", true);
        entries.back()->adapterName = "veth0";
        model.setPanelNotifier(&panel);
        EXPECT_TRUE(server.bind(listen, true));
        server.start();
    }
    ~ServedPanel() { server.stop(); }

    std::string origin() const { return listen.origin(); }
    std::string metrics();

    fakes::ScratchDirectory scratch{"web"};
    SettingsStore settings;
    MonitorObject* adapter = nullptr;
    RecordingCapture capture{hidden};
    WebPanel panel{model, capture, programTemplates(), &settings, 0, std::string("?token=") + kToken};
    EmbeddedPanelResources files;
    WebServer server{panel, kToken, files};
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
        timeval timeout{5, 0};
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected =
            connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    ~OpenConnection() { close(socket); }
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

    // What arrives until the server closes the connection (or the first `limit` bytes).
    std::string rest(std::size_t limit = 1 << 20)
    {
        std::string answer;
        char buffer[4096];
        ssize_t got = 0;
        while (answer.size() < limit && (got = recv(socket, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
        return answer;
    }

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
    std::string bytes = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
    bool hostGiven = false;
    for (const auto& [name, value] : headers) {
        bytes += name + ": " + value + "\r\n";
        hostGiven = hostGiven || name == "Host";
    }
    if (!hostGiven)
        bytes += "Host: " + listen.authority() + "\r\n";
    if (method == "POST")
        bytes += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    const std::string answer = sendAndRead(listen, bytes + "\r\n" + body);
    Reply reply;
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return reply;
    reply.status = std::atoi(answer.c_str() + 9);
    reply.body = answer.substr(headEnd + 4);
    return reply;
}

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
    EXPECT_EQ(statusLine(sendAndRead(served.listen, "NONSENSE\r\n\r\n")), "HTTP/1.1 400 Bad Request");

    // Only the accepted requests did anything.
    EXPECT_EQ(served.capture.toggled(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(served.hidden.names().empty());
    EXPECT_EQ(served.panel.flags(), 0u);
    EXPECT_FALSE(std::filesystem::exists(served.scratch.path() / "nivo.ini")) << "a refused request wrote";

    // The form of the configuration page, from its own origin, changes and saves the options.
    const Reply saved = request(served.listen, "POST", "/config/options?" + token,
                                {{"Referer", origin + "/config?" + token}}, "alternative=on&processNames=on");
    EXPECT_EQ(saved.status, 303);
    EXPECT_EQ(served.panel.flags(), option_flag::kAlternativeStyle);
    EXPECT_EQ(served.settings.getInt("Flags", -1), static_cast<std::int32_t>(option_flag::kAlternativeStyle));
}

TEST(WebServer, NeverSharesAPortAndTakesAnotherOnlyWhenAllowed)
{
    ServedPanel served;
    WebServer second{served.panel, kToken, served.files};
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
    served.model.tick();
    const std::string first = served.metrics();
    EXPECT_NE(first.find("# TYPE nivo_item_receive_bytes_total counter\n"
                         "nivo_item_receive_bytes_total{adapter=\"veth0\",item=\"a\\\"b\\\\c\\nd\"} 300\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("nivo_item_transmit_bytes_total{adapter=\"veth0\",item=\"a\\\"b\\\\c\\nd\"} 100\n"),
              std::string::npos);
    EXPECT_NE(first.find("nivo_adapter_receive_bytes_total{adapter=\"veth0\"} 0\n"), std::string::npos);

    item.history[served.model.sampleIndex()] = {20, 5};
    for (std::uint32_t second = 0; second <= kHistorySlots; ++second)
        served.model.tick();
    {
        SharedLock lock(served.model.objects());
        EXPECT_EQ(served.adapter->items.first(), nullptr) << "the idle item expires from the history";
    }
    const std::string later = served.metrics();
    EXPECT_NE(later.find("item=\"a\\\"b\\\\c\\nd\"} 320\n"), std::string::npos) << later;
    EXPECT_NE(later.find("item=\"a\\\"b\\\\c\\nd\"} 105\n"), std::string::npos) << later;
}

namespace {

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

} // namespace

TEST(WebServer, KeepsAConnectionForRequestsInTurnAndAnswersWhatItCannotReadWithItsStatus)
{
    ServedPanel served;
    const std::string get = "GET /panel.js?token=" + std::string(kToken) +
                            " HTTP/1.1\r\nHost: " + served.listen.authority() + "\r\n";
    const std::string answers =
        sendAndRead(served.listen, get + "\r\n" + get + "\r\n" + get + "Connection: close\r\n\r\n");
    EXPECT_EQ(count(answers, "HTTP/1.1 200 OK\r\n"), 3u) << "three requests on one connection";
    EXPECT_EQ(count(answers, "Connection: keep-alive\r\n"), 2u);
    EXPECT_EQ(count(answers, "X-Content-Type-Options: nosniff\r\n"), 3u);

    const struct {
        const char* what;
        std::string bytes;
        const char* status;
    } cases[] = {
        {"head over its limit", get + "X: " + std::string(kMaxRequestHead, 'x') + "\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"body over its limit", "POST /hide HTTP/1.1\r\nContent-Length: 100000\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"chunked body", "POST /hide HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"other method",
         std::string("PUT /?token=") + kToken + " HTTP/1.1\r\nHost: " + served.listen.authority() +
             "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusLine(sendAndRead(served.listen, c.bytes)), c.status) << c.what;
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
    while (begun.find("data: ") == std::string::npos &&
           (got = recv(page.socket, buffer, sizeof buffer, 0)) > 0)
        begun.append(buffer, static_cast<std::size_t>(got));
    ASSERT_NE(begun.find("data: "), std::string::npos) << "the page's first message came";

    const auto before = std::chrono::steady_clock::now();
    served.server.stop();
    quiet.rest();
    page.rest();
    // Both see the end long before their own five-second time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST(WebServer, AnswersConnectionsBeyondItsLimitWithUnavailable)
{
    ServedPanel served;
    std::vector<std::unique_ptr<OpenConnection>> held;
    for (std::size_t i = 0; i < WebPanelDocument::kMaxPages + 8; ++i)
        held.push_back(std::make_unique<OpenConnection>(served.listen, "G"));
    // The server takes them in turn; the one past the limit is answered at once, whatever it asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(statusLine(sendAndRead(served.listen, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 503 Service Unavailable");
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(statusLine(sendAndRead(served.listen, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 403 Forbidden")
        << "a place came free";
}

} // namespace nivo
