/*
 * Receives datagrams on a bound socket: a thread waits until the socket is readable and hands what
 * arrives to a callback. For a raw capture the socket is also put into receive-all mode, and the
 * callback passes packets on to the sink given at start. The receive thread and the closing side
 * share the atomic socket handle, and whichever takes it out closes it. Opening goes from WinSock
 * to the socket to the thread; closing ends with WSACleanup. Local addresses are enumerated here
 * too, giving one unstarted capture for each.
 */
#include "capture/raw_socket_capture.h"

#include <mstcpip.h>

#include <cstring>
#include <memory>
#include <new>

namespace nivo {

namespace {

// SIO_RCVALL is a WSAIoctl code; ioctlsocket takes it as its (signed) command.
const long kReceiveAll = static_cast<long>(SIO_RCVALL);

}  // namespace

int SocketEngine::open(Mode mode, std::uint16_t port, const char* addressText, const NameResolution& names,
                       Receive receive)
{
    if (open_)
        return 0;
    // Past this point createBound alone sets it, so a failed open that leaves 0 failed at WinSock
    // startup, the address text or the thread.
    lastError_ = 0;
    WSADATA data;
    // Every opening starts WinSock and every closing cleans it up again, so engines are independent.
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return 0;
    started_ = true;
    SocketAddress address;
    if (!address.fromText(addressText, names)) {
        WSACleanup();
        started_ = false;
        return 0;
    }
    address.setPort(port);
    const SOCKET bound = createBound(mode, address);
    if (bound == INVALID_SOCKET) {
        WSACleanup();
        started_ = false;
        return 0;
    }
    // The handle and the callback are in place before the thread starts, because receiveLoop reads
    // both without waiting for open to finish.
    socket_ = bound;
    receive_ = std::move(receive);
    if (!thread_.start([this](Thread& thread) { return receiveLoop(thread); })) {
        closeSocket();
        WSACleanup();
        started_ = false;
        return 0;
    }
    open_ = true;
    return 1;
}

SOCKET SocketEngine::createBound(Mode mode, const SocketAddress& address)
{
    const SOCKET created = mode == Mode::Raw ? socket(AF_INET, SOCK_RAW, IPPROTO_IP)
                                             : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (created == INVALID_SOCKET) {
        lastError_ = WSAGetLastError();
        return INVALID_SOCKET;
    }
    const BOOL reuse = TRUE;
    sockaddr_storage local{};
    int localLength = sizeof local;
    u_long on = 1;
    // The chain stops at the first failure. Address reuse has to be set before bind to count for
    // it, and getsockname after bind tells the port the system chose when port 0 was asked for.
    bool ok = setsockopt(created, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse) == 0 &&
              bind(created, address.get(), address.length()) == 0 &&
              getsockname(created, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
    if (ok && local.ss_family == AF_INET)
        boundPort_ = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    // Receive-all works on the interface the socket is bound to, so it has to follow bind.
    if (ok && mode == Mode::Raw)
        ok = ioctlsocket(created, kReceiveAll, &on) == 0;
    if (ok)
        ok = ioctlsocket(created, FIONBIO, &on) == 0;
    if (!ok) {
        // Read before closesocket, which may set an error of its own.
        lastError_ = WSAGetLastError();
        closesocket(created);
        return INVALID_SOCKET;
    }
    return created;
}

// Closes the socket once, whichever side gets here first (the receive thread when it ends on its
// own, or close), so a handle the system may already have reused is never closed.
void SocketEngine::closeSocket()
{
    const SOCKET current = socket_.exchange(INVALID_SOCKET);
    if (current != INVALID_SOCKET)
        closesocket(current);
}

int SocketEngine::receiveLoop(Thread& thread)
{
    std::unique_ptr<std::uint8_t[]> buffer;
    while (!thread.stopRequested()) {
        // Loaded again on each pass, as close may have swapped in INVALID_SOCKET meanwhile; select
        // then fails with WSAENOTSOCK. The set is rebuilt too, since select overwrites it.
        const SOCKET current = socket_.load();
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(current, &readable);
        // 1 second plus 1000 microseconds, so on a quiet socket the stop request is looked at
        // about once a second.
        timeval timeout{1, 1000};
        const int ready = select(0, &readable, nullptr, nullptr, &timeout);
        if (ready == SOCKET_ERROR) {
            // A socket closed by close() wakes the wait; the stop request then ends the loop.
            if (WSAGetLastError() != WSAENOTSOCK)
                thread.requestStop();
            continue;
        }
        if (ready == 0)
            continue;
        // One buffer serves the whole run; when it cannot be had the datagram waits for the next pass.
        if (!buffer)
            buffer.reset(new (std::nothrow) std::uint8_t[kReceiveSize]);
        if (!buffer)
            continue;
        // A datagram longer than the buffer makes recv fail with WSAEMSGSIZE and is dropped, as
        // are other failed or empty reads; the loop goes on.
        const int received = recv(current, reinterpret_cast<char*>(buffer.get()), static_cast<int>(kReceiveSize), 0);
        if (received > 0 && receive_)
            receive_(buffer.get(), static_cast<std::size_t>(received));
    }
    closeSocket();
    return 0;
}

int SocketEngine::close()
{
    if (!open_)
        return 0;
    open_ = false;
    // The stop request comes before the socket is closed, so that the loop finds it when the
    // closed socket wakes select. A thread that ended on its own leaves open_ set, so close still
    // has its wait and WSACleanup to do.
    thread_.requestStop();
    closeSocket();
    thread_.waitForEnd(kStopWait);
    if (started_)
        WSACleanup();
    started_ = false;
    return 1;
}

int RawSocketCapture::start(CaptureSink& sink, MonitorObject& context)
{
    // A second start keeps the first sink and context. Both are held as plain pointers by the
    // callback, so they must outlive the capture's run.
    if (running_)
        return 1;
    const String text = bound_.toText(names_);
    MonitorObject* object = &context;
    CaptureSink* target = &sink;
    if (!engine_.open(SocketEngine::Mode::Raw, 0, text.c_str(), names_,
                      [target, object](const std::uint8_t* packet, std::size_t length) {
                          target->onPacket(packet, length, *object);
                      }))
        return 0;
    running_ = true;
    return 1;
}

int RawSocketCapture::stop()
{
    const int result = engine_.close();
    running_ = false;
    return result;
}

bool RawSocketCapture::ipv4Address(std::array<std::uint8_t, 4>& address) const
{
    if (bound_.family() != AF_INET)
        return false;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(bound_.get());
    std::memcpy(address.data(), &ipv4->sin_addr, 4);
    return true;
}

bool localAddress(std::uint32_t n, const NameResolution& names, SocketAddress& address)
{
    address.clear();
    if (names.hasAddrInfo()) {
        addrinfo* results = nullptr;
        if (names.getAddrInfo("", nullptr, nullptr, &results) == 0) {
            const addrinfo* result = results;
            for (std::uint32_t i = 0; result && i < n; ++i)
                result = result->ai_next;
            // Worked out before the list is freed, since result points into it. A list shorter
            // than n + 1 ends the search here without trying gethostbyname, whose differently
            // ordered list would not continue this numbering.
            const bool found = result && address.assign(result->ai_addr, result->ai_addrlen);
            names.freeAddrInfo(results);
            return found;
        }
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    const hostent* entry = gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list)
        return false;
    // The list ends with a null pointer, so the entries before n are checked one by one: for n =
    // 2, entries 0 and 1 must exist before entry 2 may be read.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!entry->h_addr_list[i])
            return false;
    }
    if (!entry->h_addr_list[n])
        return false;
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    std::memcpy(&ipv4.sin_addr, entry->h_addr_list[n], sizeof ipv4.sin_addr);
    return address.assign(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4);
}

bool enumerateRawCaptures(ObjectList<PacketCapture>& captures, const NameResolution& names)
{
    bool any = false;
    SocketAddress address;
    // Addresses are looked up afresh for each n until one fails. Found in the order A, B, C, they
    // stand in the list as C, B, A.
    for (std::uint32_t n = 0; localAddress(n, names, address); ++n) {
        captures.prepend(new RawSocketCapture(address, names));
        any = true;
    }
    return any;
}

}  // namespace nivo
