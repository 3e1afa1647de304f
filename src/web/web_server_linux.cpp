#include "web/web_server.h"

#include "web/web_panel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nivo {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection that has not passed the guard this long after it opened is closed: a head trickled a
// byte at a time must not hold its place for ever.
constexpr auto kHeadDeadline = std::chrono::seconds(5);
// A connection that passed the guard and then says nothing for this long is closed by the library.
constexpr unsigned kIdleTimeoutSeconds = 60;
// An open stream with nothing to say sends a comment this often, so that a dead peer shows.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// Per connection: head, form body and the answer's buffer.
constexpr std::size_t kConnectionMemory = std::size_t{16} * 1024;
// Places kept free for new connections: past this, the oldest unguarded ones make room.
constexpr std::size_t kSpareConnections = 64;
// Descriptors the rest of the program needs besides the connections.
constexpr rlim_t kOtherDescriptors = 128;

// Every answer: never cached, never framed by another page, no address with the token leaves.
const WebFields kGuardHeaders = {{"Cache-Control", "no-store"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Content-Security-Policy", "frame-ancestors 'none'"},
                                 {"Referrer-Policy", "same-origin"},
                                 {"X-Content-Type-Options", "nosniff"}};

// A socket, closed with its owner unless handed on.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A listening socket on the address and port; none (and errno set) when it cannot be bound. Only
// SO_REUSEADDR (quick rebinding after a restart): SO_REUSEPORT would let a second program of this user
// take a share of the connections.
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
        errno = EINVAL;
        return {};
    }
    Descriptor listener(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int yes = 1;
    if (!listener || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    boundPort = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return listener;
}

// Raises the soft limit of open files towards what `connections` need; the connections that fit.
std::size_t connectionsThatFit(std::size_t connections)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t wanted = connections + kOtherDescriptors;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur > kOtherDescriptors
               ? std::min<std::size_t>(connections, limit.rlim_cur - kOtherDescriptors)
               : 1;
}

// One connection as the library reports it opened and closed.
struct Connection {
    int fd = -1;
    SteadyClock::time_point opened;
    bool guarded = false; // a request on it passed the guard
    bool closing = false; // shut down by us; the library closes it
};

// The request being read on a connection: its head, then its form body.
struct PendingRequest {
    WebRequest request;
    bool headChecked = false;
    bool bodyTooLarge = false;
};

// The event stream of one page as the body of an answer. The library asks for bytes; when none are
// queued the connection is suspended until the page's stream has more (or ends, or a keep-alive is
// due), so an open page costs no thread and no polling.
class StreamWriter {
public:
    StreamWriter(MHD_Connection* connection, std::shared_ptr<PageStream> stream,
                 const std::atomic<bool>& stopping)
        : connection_(connection), stream_(std::move(stream)), stopping_(stopping)
    {
    }

    ssize_t read(char* buffer, std::size_t size)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (pending_.empty()) {
            if (auto message = stream_->take())
                pending_ = "data: " + *message + "\n\n";
            else if (stream_->ended() || stopping_)
                return MHD_CONTENT_READER_END_OF_STREAM;
            else if (std::exchange(keepAliveDue_, false))
                pending_ = ": keep-alive\n\n";
        }
        if (pending_.empty()) {
            suspended_ = true;
            MHD_suspend_connection(connection_);
            return 0;
        }
        const std::size_t count = std::min(size, pending_.size());
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        return static_cast<ssize_t>(count);
    }

    void wake(bool keepAlive = false)
    {
        std::lock_guard<std::mutex> guard(lock_);
        keepAliveDue_ = keepAliveDue_ || keepAlive;
        if (connection_ && suspended_) {
            suspended_ = false;
            MHD_resume_connection(connection_);
        }
    }

    // The library is done with the answer: the connection is going.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            connection_ = nullptr;
        }
        stream_->setWaker(nullptr);
        stream_->end();
    }

    const std::shared_ptr<PageStream>& stream() const { return stream_; }

private:
    std::mutex lock_;
    MHD_Connection* connection_;
    const std::shared_ptr<PageStream> stream_;
    const std::atomic<bool>& stopping_;
    std::string pending_;
    bool suspended_ = false;
    bool keepAliveDue_ = false;
};

} // namespace

class WebServer::Daemon {
public:
    Daemon(WebPanel& panel, std::string token, PictureLookup pictures)
        : panel_(panel), routes_(panel, std::move(token), std::move(pictures))
    {
    }
    ~Daemon() { stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    PanelRoutes& routes() { return routes_; }
    bool bind(ListenAddress& address, bool anyPortWhenTaken, std::string* reason);
    bool start();
    void stop();

private:
    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, std::size_t* uploadSize,
                             void** requestContext);
    static void* uriSeen(void* cls, const char* uri, MHD_Connection* connection);
    static void requestDone(void* cls, MHD_Connection* connection, void** requestContext,
                            MHD_RequestTerminationCode code);
    static void connectionChanged(void* cls, MHD_Connection* connection, void** socketContext,
                                  MHD_ConnectionNotificationCode code);
    struct StreamAnswer {
        Daemon* daemon;
        std::shared_ptr<StreamWriter> writer;
    };
    static ssize_t readStream(void* cls, std::uint64_t position, char* buffer, std::size_t size);
    static void releaseStream(void* cls);

    MHD_Result handle(MHD_Connection* connection, PendingRequest& pending, const char* uploadData,
                      std::size_t* uploadSize);
    MHD_Result send(MHD_Connection* connection, const WebAnswer& answer);
    void opened(MHD_Connection* connection, void** socketContext);
    void closed(void* socketContext);
    void markGuarded(MHD_Connection* connection);
    void makeRoom();
    void housekeeping();
    SteadyClock::time_point closeLateHeads();
    void wakeStreams(bool keepAlive);

    WebPanel& panel_;
    PanelRoutes routes_;
    Descriptor listener_;
    MHD_Daemon* daemon_ = nullptr;
    std::size_t connectionLimit_ = 0;
    std::atomic<bool> stopping_{false};

    std::mutex lock_; // the connections and streams below, and the housekeeper's wake-up
    std::condition_variable changed_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    std::vector<std::weak_ptr<StreamWriter>> streams_;
    std::size_t openStreams_ = 0;
    std::thread housekeeper_;
};

bool WebServer::Daemon::bind(ListenAddress& address, bool anyPortWhenTaken, std::string* reason)
{
    std::uint16_t bound = 0;
    Descriptor listener;
    if (address.port != 0)
        listener = listenOn(address.host, address.port, bound);
    if (!listener && (address.port == 0 || anyPortWhenTaken))
        listener = listenOn(address.host, 0, bound);
    if (!listener) {
        if (reason)
            *reason = std::strerror(errno);
        return false;
    }
    address.port = bound;
    routes_.setListenAddress(address);
    listener_ = std::move(listener);
    return true;
}

bool WebServer::Daemon::start()
{
    if (daemon_ || !listener_)
        return false;
    stopping_ = false;
    connectionLimit_ = connectionsThatFit(kMaxConnections);
    daemon_ =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0,
                         nullptr, nullptr, &Daemon::access, this, MHD_OPTION_LISTEN_SOCKET, listener_.get(),
                         MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(connectionLimit_),
                         MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
                         kIdleTimeoutSeconds, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_URI_LOG_CALLBACK,
                         &Daemon::uriSeen, this, MHD_OPTION_NOTIFY_COMPLETED, &Daemon::requestDone, this,
                         MHD_OPTION_NOTIFY_CONNECTION, &Daemon::connectionChanged, this, MHD_OPTION_END);
    if (!daemon_)
        return false;
    listener_.release(); // the library's now; it closes it when it stops
    housekeeper_ = std::thread([this] { housekeeping(); });
    return true;
}

void WebServer::Daemon::stop()
{
    if (!daemon_)
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    housekeeper_.join();
    // The library must not be stopped with a connection suspended: every stream is woken, ends, and
    // lets its connection go first.
    panel_.document().endAll();
    wakeStreams(false);
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(1), [this] { return openStreams_ == 0; });
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

void* WebServer::Daemon::uriSeen(void* /*cls*/, const char* uri, MHD_Connection* /*connection*/)
{
    auto* pending = new PendingRequest; // owned by the library's request until requestDone
    pending->request.target = uri ? uri : "";
    return pending;
}

void WebServer::Daemon::requestDone(void* /*cls*/, MHD_Connection* /*connection*/, void** requestContext,
                                    MHD_RequestTerminationCode /*code*/)
{
    delete static_cast<PendingRequest*>(*requestContext);
    *requestContext = nullptr;
}

void WebServer::Daemon::connectionChanged(void* cls, MHD_Connection* connection, void** socketContext,
                                          MHD_ConnectionNotificationCode code)
{
    auto& self = *static_cast<Daemon*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        self.opened(connection, socketContext);
    else
        self.closed(*socketContext);
}

void WebServer::Daemon::opened(MHD_Connection* connection, void** socketContext)
{
    auto record = std::make_unique<Connection>();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    record->fd = info ? info->connect_fd : -1;
    record->opened = SteadyClock::now();
    *socketContext = record.get();
    std::lock_guard<std::mutex> guard(lock_);
    connections_.emplace(record.get(), std::move(record));
    makeRoom();
    changed_.notify_one(); // the housekeeper learns the new head's deadline
}

// Called before the library closes the socket, so a shutdown under the lock never meets a reused number.
void WebServer::Daemon::closed(void* socketContext)
{
    std::lock_guard<std::mutex> guard(lock_);
    connections_.erase(static_cast<Connection*>(socketContext));
}

// Near the limit, the oldest connections that have not passed the guard are shut down; the library
// sees them end and closes them. The user's own requests pass the guard at once and stay.
void WebServer::Daemon::makeRoom()
{
    if (connections_.size() + kSpareConnections <= connectionLimit_)
        return;
    Connection* oldest = nullptr;
    for (const auto& [key, record] : connections_) {
        if (!record->guarded && !record->closing && (!oldest || record->opened < oldest->opened))
            oldest = record.get();
    }
    if (oldest) {
        oldest->closing = true;
        ::shutdown(oldest->fd, SHUT_RDWR);
    }
}

void WebServer::Daemon::markGuarded(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    static_cast<Connection*>(info->socket_context)->guarded = true;
}

// Returns the deadline of the next head still awaited (time_point::max() when none).
SteadyClock::time_point WebServer::Daemon::closeLateHeads()
{
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::time_point next = SteadyClock::time_point::max();
    for (const auto& [key, record] : connections_) {
        if (record->guarded || record->closing)
            continue;
        if (record->opened + kHeadDeadline <= now) {
            record->closing = true;
            ::shutdown(record->fd, SHUT_RDWR);
        } else {
            next = std::min(next, record->opened + kHeadDeadline);
        }
    }
    return next;
}

void WebServer::Daemon::wakeStreams(bool keepAlive)
{
    std::vector<std::shared_ptr<StreamWriter>> writers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::erase_if(streams_, [](const std::weak_ptr<StreamWriter>& writer) { return writer.expired(); });
        for (const auto& weak : streams_) {
            if (auto writer = weak.lock())
                writers.push_back(std::move(writer));
        }
    }
    for (const auto& writer : writers)
        writer->wake(keepAlive);
}

void WebServer::Daemon::housekeeping()
{
    SteadyClock::time_point nextKeepAlive = SteadyClock::now() + kKeepAliveInterval;
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        // Asleep until a head's deadline, the streams' keep-alive, a new connection or the stop: an idle
        // panel costs no wake-ups here.
        changed_.wait_until(guard, std::min(closeLateHeads(), nextKeepAlive));
        if (stopping_ || SteadyClock::now() < nextKeepAlive)
            continue;
        nextKeepAlive = SteadyClock::now() + kKeepAliveInterval;
        guard.unlock();
        wakeStreams(true);
        guard.lock();
    }
}

MHD_Result WebServer::Daemon::access(void* cls, MHD_Connection* connection, const char* /*url*/,
                                     const char* method, const char* /*version*/, const char* uploadData,
                                     std::size_t* uploadSize, void** requestContext)
{
    auto& self = *static_cast<Daemon*>(cls);
    auto* pending = static_cast<PendingRequest*>(*requestContext);
    if (!pending)
        return MHD_NO; // the library read no target
    if (!pending->headChecked)
        pending->request.method = method ? method : "";
    return self.handle(connection, *pending, uploadData, uploadSize);
}

MHD_Result WebServer::Daemon::handle(MHD_Connection* connection, PendingRequest& pending,
                                     const char* uploadData, std::size_t* uploadSize)
{
    WebRequest& request = pending.request;
    if (!pending.headChecked) {
        pending.headChecked = true;
        MHD_get_connection_values_n(
            connection, MHD_HEADER_KIND,
            [](void* headers, MHD_ValueKind, const char* name, std::size_t nameSize, const char* value,
               std::size_t valueSize) {
                static_cast<WebFields*>(headers)->emplace_back(std::string(name, nameSize),
                                                               std::string(value ? value : "", valueSize));
                return MHD_YES;
            },
            &request.headers);
        if (std::optional<WebAnswer> refused = routes_.refusal(request))
            return send(connection, *refused);
        if (stopping_) {
            WebAnswer unavailable;
            unavailable.refuse(503);
            return send(connection, unavailable);
        }
        markGuarded(connection);
        return MHD_YES; // the body, if any, comes next
    }
    if (*uploadSize != 0) {
        pending.bodyTooLarge = pending.bodyTooLarge || request.body.size() + *uploadSize > kMaxRequestBody;
        if (!pending.bodyTooLarge)
            request.body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending.bodyTooLarge) {
        WebAnswer tooLarge;
        tooLarge.refuse(413);
        return send(connection, tooLarge);
    }
    return send(connection, routes_.answer(request));
}

MHD_Result WebServer::Daemon::send(MHD_Connection* connection, const WebAnswer& answer)
{
    MHD_Response* response = nullptr;
    if (answer.stream) {
        auto writer = std::make_shared<StreamWriter>(connection, answer.stream, stopping_);
        answer.stream->setWaker([weak = std::weak_ptr<StreamWriter>(writer)] {
            if (auto alive = weak.lock())
                alive->wake();
        });
        {
            std::lock_guard<std::mutex> guard(lock_);
            streams_.push_back(writer);
            ++openStreams_;
        }
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Daemon::readStream,
                                                     new StreamAnswer{this, writer}, &Daemon::releaseStream);
    } else {
        response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    WebAnswer headers;
    headers.headers = kGuardHeaders;
    for (const auto& [name, value] : answer.headers)
        headers.setHeader(name, value);
    if (answer.closesConnection())
        headers.setHeader("Connection", "close");
    for (const auto& [name, value] : headers.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

ssize_t WebServer::Daemon::readStream(void* cls, std::uint64_t /*position*/, char* buffer, std::size_t size)
{
    return static_cast<StreamAnswer*>(cls)->writer->read(buffer, size);
}

void WebServer::Daemon::releaseStream(void* cls)
{
    const std::unique_ptr<StreamAnswer> answer(static_cast<StreamAnswer*>(cls));
    answer->writer->release();
    Daemon& self = *answer->daemon;
    {
        std::lock_guard<std::mutex> guard(self.lock_);
        --self.openStreams_;
    }
    self.changed_.notify_all();
}

WebServer::WebServer(WebPanel& panel, std::string token, PictureLookup pictures)
    : daemon_(std::make_unique<Daemon>(panel, std::move(token), std::move(pictures)))
{
}

WebServer::~WebServer() = default;

PanelRoutes& WebServer::routes()
{
    return daemon_->routes();
}

bool WebServer::bind(ListenAddress& address, bool anyPortWhenTaken, std::string* reason)
{
    return daemon_->bind(address, anyPortWhenTaken, reason);
}

bool WebServer::start()
{
    return daemon_->start();
}

void WebServer::stop()
{
    daemon_->stop();
}

} // namespace nivo
