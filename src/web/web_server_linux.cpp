#include "web/web_server.h"

#include "history/history_recorder.h"
#include "panel/panel_resources.h"
#include "web/http_message.h"
#include "web/json_text.h"
#include "web/metrics_text.h"
#include "web/panel_pages.h"
#include "web/web_panel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace nivo {

namespace {

constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// A peer that sends or reads nothing for this long loses its connection (and its thread).
constexpr int kSocketTimeoutSeconds = 5;
// Every page holds one connection for its stream; the others are for its requests.
constexpr std::size_t kMaxConnections = WebPanelDocument::kMaxPages + 8;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kUnavailable = 503;

using Headers = std::vector<std::pair<std::string, std::string>>;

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

const Picture* findPicture(std::string_view name)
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

// A socket or pipe end, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false; // closed, reset, or the peer read nothing for the time-out
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void setSocketTimeouts(int fd)
{
    timeval timeout{};
    timeout.tv_sec = kSocketTimeoutSeconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// After an answer to a request that was not read whole: what the peer still sends is read and dropped
// (for the socket's time-out at most), since closing with unread bytes resets the connection, and a
// reset can throw away the answer before the peer has read it.
void drainBeforeClose(int fd)
{
    constexpr std::size_t kMaxDrained = 1 << 20;
    ::shutdown(fd, SHUT_WR);
    std::array<char, 4096> chunk{};
    std::size_t drained = 0;
    ssize_t got = 0;
    while (drained < kMaxDrained && (got = ::recv(fd, chunk.data(), chunk.size(), 0)) > 0)
        drained += static_cast<std::size_t>(got);
}

// A listening socket on the address and port; none when it cannot be bound. Only SO_REUSEADDR (quick
// rebinding after a restart): SO_REUSEPORT would let a second program of this user take a share of
// the connections.
Descriptor listenOn(const std::string& host, std::uint16_t port, std::uint16_t& boundPort)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return {};
    }
    Descriptor listener(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    if (!listener || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    boundPort = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return listener;
}

// What a route answers: a whole body, or the stream of one page.
struct Answer {
    int status = 200;
    Headers headers;
    std::string body;
    std::shared_ptr<PageStream> stream;

    void setHeader(const std::string& name, std::string value)
    {
        for (auto& [key, existing] : headers) {
            if (key == name) {
                existing = std::move(value);
                return;
            }
        }
        headers.emplace_back(name, std::move(value));
    }
    void setContent(std::string bytes, const std::string& type)
    {
        body = std::move(bytes);
        setHeader("Content-Type", type);
    }
    void refuse(int code, const std::string& text)
    {
        status = code;
        setContent(text, "text/plain; charset=utf-8");
    }
};

// Every answer: never cached, never framed by another page, no address with the token leaves.
Answer guardedAnswer()
{
    Answer answer;
    answer.headers = {{"Cache-Control", "no-store"},
                      {"X-Frame-Options", "DENY"},
                      {"Content-Security-Policy", "frame-ancestors 'none'"},
                      {"Referrer-Policy", "same-origin"},
                      {"X-Content-Type-Options", "nosniff"}};
    return answer;
}

// The whole answer, after which the connection closes.
std::string closingAnswer(Answer& answer)
{
    answer.setHeader("Content-Length", std::to_string(answer.body.size()));
    answer.setHeader("Connection", "close");
    return responseHead(answer.status, answer.headers) + answer.body;
}

int statusOfParse(RequestParse outcome)
{
    switch (outcome) {
    case RequestParse::TooLarge:
        return 413;
    case RequestParse::NotImplemented:
        return 501;
    default:
        return kBadRequest;
    }
}

} // namespace

struct WebServer::Routes {
    Routes(WebPanel& panel, std::string token, const PanelResources& files)
        : panel(panel), token(std::move(token)), files(files)
    {
    }

    Answer answerTo(const IncomingRequest& request);
    bool refusedByGuard(const IncomingRequest& request, Answer& answer) const;
    void route(const IncomingRequest& request, Answer& answer);
    void routePost(const IncomingRequest& request, Answer& answer);
    void answerPicture(std::string_view name, Answer& answer) const;
    void answerHistory(const IncomingRequest& request, Answer& answer) const;
    void redirectToConfig(Answer& answer) const
    {
        answer.status = 303;
        answer.setHeader("Location", "/config?token=" + token);
    }

    void acceptConnections();
    void serve(int fd);
    void streamPage(int fd, Answer& answer);
    bool enter(int fd);
    void leave(int fd);

    WebPanel& panel;
    const std::string token;
    const PanelResources& files;
    HistorySource history;
    ListenAddress listen;
    Descriptor listener;
    Descriptor wakeRead;
    Descriptor wakeWrite;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::mutex connectionsLock;
    std::condition_variable connectionsEnded;
    std::set<int> connections; // the sockets being served, each by a thread of its own
};

bool WebServer::Routes::refusedByGuard(const IncomingRequest& request, Answer& answer) const
{
    RequestFacts facts;
    facts.changesState = request.method == "POST";
    facts.host = request.header("Host");
    facts.authorization = request.header("Authorization");
    facts.queryToken = request.param("token");
    facts.origin = request.header("Origin");
    facts.referer = request.header("Referer");
    if (const int status = refusalStatus(facts, listen, token)) {
        answer.refuse(status, "Forbidden\n");
        return true;
    }
    return false;
}

Answer WebServer::Routes::answerTo(const IncomingRequest& request)
{
    Answer answer = guardedAnswer();
    if (refusedByGuard(request, answer))
        return answer;
    if (request.method == "POST")
        routePost(request, answer);
    else if (request.method == "GET")
        route(request, answer);
    else
        answer.refuse(kMethodNotAllowed, "Method not allowed\n");
    return answer;
}

void WebServer::Routes::route(const IncomingRequest& request, Answer& answer)
{
    const std::string& path = request.path;
    constexpr std::string_view kPicturePrefix = "/res/";
    if (path == "/") {
        answer.setContent(panelShellPage(token, panel.document().currentPage()), "text/html; charset=utf-8");
    } else if (path == "/panel.js") {
        answer.setContent(panelScript(), "text/javascript; charset=utf-8");
    } else if (path == "/events") {
        answer.stream = panel.document().openPage();
        if (!answer.stream)
            answer.refuse(kUnavailable, "Too many open pages\n");
    } else if (path.compare(0, kPicturePrefix.size(), kPicturePrefix) == 0) {
        answerPicture(std::string_view(path).substr(kPicturePrefix.size()), answer);
    } else if (path == "/metrics") {
        answer.setContent(
            metricsText(panel.totals().adapters(), panel.totals().items(), readMeters(panel.model())),
            "text/plain; version=0.0.4; charset=utf-8");
    } else if (path == "/config") {
        answer.setContent(configPage(token, panel.hiddenNames(), panel.flags()), "text/html; charset=utf-8");
    } else if (path == "/history" || path == "/history.js" || path == "/history.csv" ||
               path == "/history.json") {
        answerHistory(request, answer);
    } else if (path == "/external/Expand" || path == "/external/Hide" || path == "/hide" ||
               path == "/config/unhide" || path == "/config/options") {
        answer.setHeader("Allow", "POST"); // the state-changing paths answer other methods plainly
        answer.refuse(kMethodNotAllowed, "Method not allowed\n");
    } else {
        answer.refuse(kNotFound, "Not found\n");
    }
}

void WebServer::Routes::answerPicture(std::string_view name, Answer& answer) const
{
    const Picture* picture = findPicture(name);
    std::string bytes;
    if (!picture || !files.read(std::string("pictures/") + picture->name + "." + picture->type, bytes)) {
        answer.refuse(kNotFound, "Not found\n");
        return;
    }
    answer.setHeader("Cache-Control", "private, max-age=86400"); // the same bytes all run long
    answer.setContent(std::move(bytes), std::string("image/") + (picture->type[0] == 'j' ? "jpeg" : "gif"));
}

void WebServer::Routes::answerHistory(const IncomingRequest& request, Answer& answer) const
{
    const HistoryParam param = [&request](std::string_view name) { return request.param(name); };
    const std::string& path = request.path;
    const HistoryAnswer result =
        path == "/history.js" ? HistoryAnswer{200, "text/javascript; charset=utf-8", historyScript()}
        : path == "/history"  ? historyPage(history, param, token, wallClockSeconds())
                              : historyExport(history, param, path == "/history.json", wallClockSeconds());
    answer.status = result.status;
    answer.setContent(result.body, result.contentType);
}

void WebServer::Routes::routePost(const IncomingRequest& request, Answer& answer)
{
    const std::string& path = request.path;
    std::int32_t number = 0;
    if (path == "/external/Expand") {
        if (!parseNumber(request.param("n"), number))
            return answer.refuse(kBadRequest, "Bad request\n");
        panel.expand(number);
        answer.setContent("{}", "application/json");
    } else if (path == "/external/Hide") {
        if (!parseNumber(request.param("c"), number))
            return answer.refuse(kBadRequest, "Bad request\n");
        const WebPanel::HideQuestion question = panel.hideQuestion(static_cast<std::uint32_t>(number));
        answer.setContent("{\"name\":" + jsonString(question.name.str()) +
                              ",\"question\":" + jsonString(question.question.str()) + "}",
                          "application/json");
    } else if (path == "/hide" || path == "/config/unhide") {
        const std::string name = request.param("name");
        if (name.empty())
            return answer.refuse(kBadRequest, "Bad request\n");
        if (path == "/hide") {
            panel.hide(String(name.c_str()));
            answer.setContent("{}", "application/json");
        } else {
            panel.unhide(String(name.c_str()));
            redirectToConfig(answer);
        }
    } else if (path == "/config/options") {
        std::uint32_t bits = 0;
        if (request.param("alternative") == "on")
            bits |= option_flag::kAlternativeStyle;
        if (request.param("internet") == "on")
            bits |= option_flag::kShowInternetAddress;
        if (request.param("processNames") != "on")
            bits |= option_flag::kNoProcessNames;
        panel.setOptions(bits);
        redirectToConfig(answer);
    } else {
        answer.refuse(kNotFound, "Not found\n");
    }
}

// Answers requests on one connection until the peer closes it, goes quiet, or the server stops.
void WebServer::Routes::serve(int fd)
{
    setSocketTimeouts(fd);
    std::string received;
    while (!stopping) {
        IncomingRequest request;
        std::size_t consumed = 0;
        RequestParse outcome = parseHttpRequest(received, request, consumed);
        while (outcome == RequestParse::Incomplete) {
            std::array<char, 4096> chunk{};
            const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (got <= 0)
                return; // closed, reset, quiet for the time-out, or shut down by stop()
            received.append(chunk.data(), static_cast<std::size_t>(got));
            outcome = parseHttpRequest(received, request, consumed);
        }
        if (outcome != RequestParse::Complete) {
            Answer answer = guardedAnswer();
            const int status = statusOfParse(outcome);
            answer.refuse(status, std::string(statusReason(status)) + "\n");
            if (sendAll(fd, closingAnswer(answer)))
                drainBeforeClose(fd);
            return;
        }
        received.erase(0, consumed);
        Answer answer = answerTo(request);
        if (answer.stream)
            return streamPage(fd, answer);
        const bool keepAlive = request.keepAlive && !stopping;
        answer.setHeader("Content-Length", std::to_string(answer.body.size()));
        answer.setHeader("Connection", keepAlive ? "keep-alive" : "close");
        if (!sendAll(fd, responseHead(answer.status, answer.headers) + answer.body) || !keepAlive)
            return;
    }
}

// The event stream of one page: its messages, and a comment now and then so that a dead peer shows.
// It runs until the page goes, reads nothing for the time-out, or the document ends it.
void WebServer::Routes::streamPage(int fd, Answer& answer)
{
    const std::shared_ptr<PageStream> stream = answer.stream;
    answer.setHeader("Content-Type", "text/event-stream");
    answer.setHeader("Connection", "close"); // the body ends with the connection
    bool open = sendAll(fd, responseHead(answer.status, answer.headers));
    while (open && !stopping) {
        const auto message = stream->next(kKeepAliveInterval);
        if (stream->ended())
            break;
        open = sendAll(fd, message ? "data: " + *message + "\n\n" : std::string(": keep-alive\n\n"));
    }
    stream->end();
}

bool WebServer::Routes::enter(int fd)
{
    std::lock_guard<std::mutex> guard(connectionsLock);
    if (stopping || connections.size() >= kMaxConnections)
        return false;
    connections.insert(fd);
    return true;
}

void WebServer::Routes::leave(int fd)
{
    // Told under the lock: once it is let go, stop() may return and this object be gone.
    std::lock_guard<std::mutex> guard(connectionsLock);
    connections.erase(fd);
    connectionsEnded.notify_all();
}

void WebServer::Routes::acceptConnections()
{
    std::array<pollfd, 2> watched{{{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}}};
    while (!stopping) {
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            return;
        if (stopping)
            return;
        if (!(watched[0].revents & POLLIN))
            continue;
        Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection)
            continue;
        if (!enter(connection.get())) {
            Answer answer = guardedAnswer();
            answer.refuse(kUnavailable, "Too many connections\n");
            const std::string bytes = closingAnswer(answer);
            ::send(connection.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            continue;
        }
        // The socket leaves the set before it is closed, so stop() never shuts down a reused number.
        std::thread([this, connection = std::move(connection)] {
            serve(connection.get());
            leave(connection.get());
        }).detach();
    }
}

WebServer::WebServer(WebPanel& panel, std::string token, const PanelResources& files)
    : routes_(std::make_unique<Routes>(panel, std::move(token), files))
{
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::bind(ListenAddress& address, bool anyPortWhenTaken)
{
    std::uint16_t bound = 0;
    Descriptor listener;
    if (address.port != 0)
        listener = listenOn(address.host, address.port, bound);
    if (!listener && (address.port == 0 || anyPortWhenTaken))
        listener = listenOn(address.host, 0, bound);
    if (!listener)
        return false;
    address.port = bound;
    routes_->listen = address;
    routes_->listener = std::move(listener);
    return true;
}

void WebServer::start()
{
    Routes& routes = *routes_;
    if (routes.acceptor.joinable() || !routes.listener)
        return;
    std::array<int, 2> wake{};
    if (pipe2(wake.data(), O_CLOEXEC) != 0)
        return;
    routes.wakeRead = Descriptor(wake[0]);
    routes.wakeWrite = Descriptor(wake[1]);
    routes.stopping = false;
    routes.acceptor = std::thread([&routes] { routes.acceptConnections(); });
}

void WebServer::setHistory(HistorySource history)
{
    routes_->history = std::move(history);
}

void WebServer::stop()
{
    Routes& routes = *routes_;
    if (!routes.acceptor.joinable())
        return;
    routes.stopping = true;
    const char wake = 1;
    (void)!::write(routes.wakeWrite.get(), &wake, 1);
    routes.acceptor.join();
    // The streams first (their writers wait on them), then every connection still reading.
    routes.panel.document().endAll();
    std::unique_lock<std::mutex> guard(routes.connectionsLock);
    for (const int fd : routes.connections)
        ::shutdown(fd, SHUT_RDWR);
    routes.connectionsEnded.wait(guard, [&routes] { return routes.connections.empty(); });
}

} // namespace nivo
