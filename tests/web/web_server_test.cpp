#include "web/web_server.h"

#include "panel/panel_fixture.h"
#include "scratch_directory.h"
#include "settings/settings_store.h"
#include "web/web_panel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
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
    std::string metrics()
    {
        httplib::Client client(listen.host, listen.port);
        const auto result = client.Get(std::string("/metrics?token=") + kToken);
        return result && result->status == 200 ? result->body : "<failed>";
    }

    fakes::ScratchDirectory scratch{"web"};
    SettingsStore settings;
    MonitorObject* adapter = nullptr;
    RecordingCapture capture{hidden};
    WebPanel panel{model, capture, programTemplates(), &settings, 0, std::string("?token=") + kToken};
    WebServer server{panel, kToken, NIVO_SOURCE_DIR "/resources/panel/pictures"};
    ListenAddress listen{"127.0.0.1", 0};
};

// Sends raw bytes and returns the status line of the answer.
std::string rawStatusLine(const ListenAddress& listen, const std::string& bytes)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listen.port);
    inet_pton(AF_INET, listen.host.c_str(), &address.sin_addr);
    std::string answer;
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(socket, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        char buffer[256];
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        answer.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    close(socket);
    return answer.substr(0, answer.find("\r\n"));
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
        httplib::Headers headers;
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
    httplib::Client client(served.listen.host, served.listen.port);
    for (const auto& c : cases) {
        httplib::Result result =
            std::string(c.method) == "GET"
                ? client.Get(c.path, c.headers)
                : client.Post(c.path, c.headers, c.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
    }
    EXPECT_EQ(rawStatusLine(served.listen, "NONSENSE\r\n\r\n"), "HTTP/1.1 400 Bad Request");

    // Only the accepted requests did anything.
    EXPECT_EQ(served.capture.toggled(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(served.hidden.names().empty());
    EXPECT_EQ(served.panel.flags(), 0u);
    EXPECT_FALSE(std::filesystem::exists(served.scratch.path() / "nivo.ini")) << "a refused request wrote";

    // The form of the configuration page, from its own origin, changes and saves the options.
    const auto saved = client.Post("/config/options?" + token, {{"Referer", origin + "/config?" + token}},
                                   "alternative=on&processNames=on", "application/x-www-form-urlencoded");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 303);
    EXPECT_EQ(served.panel.flags(), option_flag::kAlternativeStyle);
    EXPECT_EQ(served.settings.getInt("Flags", -1), static_cast<std::int32_t>(option_flag::kAlternativeStyle));
}

TEST(WebServer, NeverSharesAPortAndTakesAnotherOnlyWhenAllowed)
{
    ServedPanel served;
    WebServer second{served.panel, kToken, ""};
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

} // namespace nivo
