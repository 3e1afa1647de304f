#include "web/web_server.h"

#include "base/file.h"
#include "web/json_text.h"
#include "web/metrics_text.h"
#include "web/panel_pages.h"
#include "web/web_panel.h"

#include <httplib.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace nivo {

namespace {

constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr int kBadRequest = 400;
constexpr int kMethodNotAllowed = 405;
constexpr int kUnavailable = 503;

struct Picture {
    const char* name;
    const char* type;
};
constexpr std::array<Picture, 12> kPictures{{
    {"IDR_OBJECT", "jpg"},
    {"IDR_OBJECT_ALT", "jpg"},
    {"IDR_ITEM", "jpg"},
    {"IDR_ITEM_ALT", "jpg"},
    {"IDR_ADAPTER", "gif"},
    {"IDR_ADAPTER_EXPANDED", "gif"},
    {"IDR_CPU", "gif"},
    {"IDR_DISK", "gif"},
    {"IDR_UP_DOWN", "gif"},
    {"IDR_UP_DOWN_EMPTY", "gif"},
    {"IDR_MOVE", "gif"},
    {"IDR_CLOSE", "gif"},
}};

const Picture* findPicture(const std::string& name)
{
    for (const Picture& picture : kPictures) {
        if (name == picture.name)
            return &picture;
    }
    return nullptr;
}

// A whole decimal number in the range of a 32-bit signed integer.
bool parseNumber(const std::string& text, std::int32_t& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || number < 0 || number > 0x7FFFFFFF)
        return false;
    value = static_cast<std::int32_t>(number);
    return true;
}

void refuse(httplib::Response& response, int status, const char* text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

} // namespace

struct WebServer::Routes {
    Routes(WebPanel& panel, std::string token, std::string pictureFolder)
        : panel(panel), token(std::move(token)), pictureFolder(std::move(pictureFolder))
    {
    }

    void install();
    httplib::Server::HandlerResponse guard(const httplib::Request& request, httplib::Response& response);
    void redirectToConfig(httplib::Response& response) const
    {
        response.set_redirect("/config?token=" + token, 303);
    }

    WebPanel& panel;
    const std::string token;
    const std::string pictureFolder;
    ListenAddress listen;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listenEnded{false};
};

httplib::Server::HandlerResponse WebServer::Routes::guard(const httplib::Request& request,
                                                          httplib::Response& response)
{
    RequestFacts facts;
    facts.changesState = request.method == "POST";
    facts.host = request.get_header_value("Host");
    facts.authorization = request.get_header_value("Authorization");
    facts.queryToken = request.get_param_value("token");
    facts.origin = request.get_header_value("Origin");
    facts.referer = request.get_header_value("Referer");
    // Every answer: never cached, never framed by another page, no address with the token leaves.
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    response.set_header("Referrer-Policy", "same-origin");
    response.set_header("X-Content-Type-Options", "nosniff");
    if (const int status = refusalStatus(facts, listen, token)) {
        refuse(response, status, "Forbidden\n");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void WebServer::Routes::install()
{
    using httplib::Request;
    using httplib::Response;
    // The library's default also sets SO_REUSEPORT, which lets a second program of this user bind the
    // same port and take a share of the connections: keep only the quick rebinding after a restart.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler(
        [this](const Request& request, Response& response) { return guard(request, response); });
    // A stream per page, each on a thread of the pool: room for all of them and the other requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(WebPanelDocument::kMaxPages + 8); };
    server.set_write_timeout(5, 0); // a page that reads nothing ends its stream's writer

    server.Get("/", [this](const Request&, Response& response) {
        response.set_content(panelShellPage(token, panel.document().currentPage()),
                             "text/html; charset=utf-8");
    });
    server.Get("/panel.js", [](const Request&, Response& response) {
        response.set_content(panelScript(), "text/javascript; charset=utf-8");
    });
    server.Get("/events", [this](const Request&, Response& response) {
        std::shared_ptr<PageStream> stream = panel.document().openPage();
        if (!stream) {
            refuse(response, kUnavailable, "Too many open pages\n");
            return;
        }
        response.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t, httplib::DataSink& sink) {
                const auto message = stream->next(kKeepAliveInterval);
                if (stream->ended() || !sink.is_writable())
                    return false;
                const std::string event = message ? "data: " + *message + "\n\n" : ": keep-alive\n\n";
                return sink.write(event.data(), event.size());
            },
            [stream](bool) { stream->end(); });
    });
    server.Get(R"(/res/([A-Z_]+))", [this](const Request& request, Response& response) {
        const Picture* picture = findPicture(request.matches[1]);
        std::string bytes;
        if (!picture ||
            !readWholeFile((pictureFolder + "/" + picture->name + "." + picture->type).c_str(), bytes)) {
            refuse(response, 404, "Not found\n");
            return;
        }
        response.headers.erase("Cache-Control"); // the same bytes all run long
        response.set_header("Cache-Control", "private, max-age=86400");
        response.set_content(bytes, std::string("image/") + (picture->type[0] == 'j' ? "jpeg" : "gif"));
    });
    server.Get("/metrics", [this](const Request&, Response& response) {
        response.set_content(
            metricsText(panel.totals().adapters(), panel.totals().items(), readMeters(panel.model())),
            "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/config", [this](const Request&, Response& response) {
        response.set_content(configPage(token, panel.hiddenNames(), panel.flags()),
                             "text/html; charset=utf-8");
    });

    server.Post("/external/Expand", [this](const Request& request, Response& response) {
        std::int32_t n = 0;
        if (!parseNumber(request.get_param_value("n"), n))
            return refuse(response, kBadRequest, "Bad request\n");
        panel.expand(n);
        response.set_content("{}", "application/json");
    });
    server.Post("/external/Hide", [this](const Request& request, Response& response) {
        std::int32_t c = 0;
        if (!parseNumber(request.get_param_value("c"), c))
            return refuse(response, kBadRequest, "Bad request\n");
        const WebPanel::HideQuestion question = panel.hideQuestion(static_cast<std::uint32_t>(c));
        response.set_content("{\"name\":" + jsonString(question.name.str()) +
                                 ",\"question\":" + jsonString(question.question.str()) + "}",
                             "application/json");
    });
    server.Post("/hide", [this](const Request& request, Response& response) {
        const std::string name = request.get_param_value("name");
        if (name.empty())
            return refuse(response, kBadRequest, "Bad request\n");
        panel.hide(String(name.c_str()));
        response.set_content("{}", "application/json");
    });
    server.Post("/config/unhide", [this](const Request& request, Response& response) {
        const std::string name = request.get_param_value("name");
        if (name.empty())
            return refuse(response, kBadRequest, "Bad request\n");
        panel.unhide(String(name.c_str()));
        redirectToConfig(response);
    });
    server.Post("/config/options", [this](const Request& request, Response& response) {
        std::uint32_t bits = 0;
        if (request.get_param_value("alternative") == "on")
            bits |= option_flag::kAlternativeStyle;
        if (request.get_param_value("internet") == "on")
            bits |= option_flag::kShowInternetAddress;
        if (request.get_param_value("processNames") != "on")
            bits |= option_flag::kNoProcessNames;
        panel.setOptions(bits);
        redirectToConfig(response);
    });
    // The state-changing paths answer other methods plainly.
    for (const char* path :
         {"/external/Expand", "/external/Hide", "/hide", "/config/unhide", "/config/options"}) {
        server.Get(path, [](const Request&, Response& response) {
            response.set_header("Allow", "POST");
            refuse(response, kMethodNotAllowed, "Method not allowed\n");
        });
    }
}

WebServer::WebServer(WebPanel& panel, std::string token, std::string pictureFolder)
    : routes_(std::make_unique<Routes>(panel, std::move(token), std::move(pictureFolder)))
{
    routes_->install();
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::bind(ListenAddress& address, bool anyPortWhenTaken)
{
    if (address.port != 0 && routes_->server.bind_to_port(address.host, address.port)) {
        routes_->listen = address;
        return true;
    }
    if (address.port != 0 && !anyPortWhenTaken)
        return false;
    const int port = routes_->server.bind_to_any_port(address.host);
    if (port <= 0)
        return false;
    address.port = static_cast<std::uint16_t>(port);
    routes_->listen = address;
    return true;
}

void WebServer::start()
{
    if (routes_->thread.joinable())
        return;
    routes_->listenEnded = false;
    routes_->thread = std::thread([this] {
        routes_->server.listen_after_bind();
        routes_->listenEnded = true;
    });
    // The server only takes a stop once it runs: a stop that came earlier would be lost and the
    // listening thread would never end. So start returns when it runs (or has already given up).
    while (!routes_->server.is_running() && !routes_->listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WebServer::stop()
{
    if (!routes_->thread.joinable())
        return;
    // The streams first: their writers wait on them, and the server waits for its writers.
    routes_->panel.document().endAll();
    routes_->server.stop();
    routes_->thread.join();
}

} // namespace nivo
