// Short TCP connections over loopback at a set rate, all from this one process: each connects to the
// process's own listener, sends a small request, reads the answer until the server closes, and closes.
// Prints the connections made and the rate reached. What the owner sources must name at that rate.
//
//   connection_load [--rate N] [--seconds S] [--port P] [--ipv6]
#include "base/file_descriptor_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

using nivo::FileDescriptor;
using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
constexpr char kAnswer[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct Options {
    double rate = 10000;
    double seconds = 10;
    int port = 47000;
    bool ipv6 = false;
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address loopback(const Options& options)
{
    Address address;
    if (options.ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(options.port));
        in6->sin6_addr = in6addr_loopback;
        address.length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<std::uint16_t>(options.port));
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.length = sizeof *in4;
    }
    return address;
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--rate" && hasValue)
            options.rate = std::atof(argv[++i]);
        else if (argument == "--seconds" && hasValue)
            options.seconds = std::atof(argv[++i]);
        else if (argument == "--port" && hasValue)
            options.port = std::atoi(argv[++i]);
        else if (argument == "--ipv6")
            options.ipv6 = true;
        else
            return false;
    }
    return options.rate > 0 && options.seconds > 0 && options.port > 0 && options.port < 65536;
}

// Answers each connection and closes it first, as an HTTP/1.0 server does: the closing end's
// TIME_WAIT stays with the listener's port, and the client's ports can be taken again at once.
void serve(int listener, const std::atomic<bool>& stopping)
{
    char request[256];
    while (!stopping.load()) {
        const FileDescriptor connection(accept(listener, nullptr, nullptr));
        if (!connection.valid())
            continue;
        if (recv(connection.get(), request, sizeof request, 0) > 0)
            send(connection.get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    }
}

bool oneConnection(const Address& server)
{
    const FileDescriptor client(socket(server.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.valid() || connect(client.get(), server.get(), server.length) != 0)
        return false;
    if (send(client.get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != sizeof kRequest - 1)
        return false;
    char answer[256];
    ssize_t size = 0;
    while ((size = recv(client.get(), answer, sizeof answer, 0)) > 0) {
    }
    return size == 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: connection_load [--rate N] [--seconds S] [--port P] [--ipv6]\n");
        return 2;
    }
    const Address server = loopback(options);
    const FileDescriptor listener(socket(server.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (!listener.valid() || bind(listener.get(), server.get(), server.length) != 0 ||
        listen(listener.get(), 4096) != 0) {
        std::fprintf(stderr, "connection_load: cannot listen on port %d: %s\n", options.port,
                     std::strerror(errno));
        return 1;
    }
    std::atomic<bool> stopping{false};
    std::thread server_thread(serve, listener.get(), std::cref(stopping));

    long made = 0;
    long failed = 0;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    for (auto now = start; now < end; now = Clock::now()) {
        // The connection `made + failed` is due at start + n / rate; a late one goes at once.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>((made + failed) / options.rate));
        if (due > now)
            std::this_thread::sleep_until(due);
        if (oneConnection(server))
            ++made;
        else
            ++failed;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    stopping = true;
    // Wakes the server's accept, if it still waits there: a connection without a request, which it
    // does not answer.
    {
        const FileDescriptor wake(socket(server.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        connect(wake.get(), server.get(), server.length);
    }
    server_thread.join();
    std::printf("%ld connections in %.2f s: %.0f per second (%ld failed)\n", made, elapsed, made / elapsed,
                failed);
    return failed == 0 ? 0 : 1;
}
