/*
 * Runs a worker thread that calls back whenever the list of local addresses changes. start opens
 * WinSock, stores the callback and launches watch, which asks for one notice, waits for it in
 * slices, calls back and asks again. stop sets the thread's stop request, waits for the thread and
 * then ends the WinSock session the worker's socket depends on.
 */
#include "capture/windows_address_watcher.h"

#include "base/sync.h"

namespace nivo {

namespace {

// Closes the socket on every way out of watch; not copyable, since two owners would close it
// twice.
class OwnedSocket {
public:
    OwnedSocket() : socket_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
    ~OwnedSocket()
    {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    SOCKET get() const { return socket_; }

private:
    SOCKET socket_;
};

}  // namespace

int WindowsAddressWatcher::start(std::function<void()> onChange)
{
    // Has to come before sockets_.start(), which first ends the current session and would take it
    // from a running worker.
    if (thread_.running())
        return 0;
    if (!sockets_.start())
        return 0;
    const NameResolution& functions = sockets_.functions();
    // Stored before the thread starts, because the worker reads it.
    onChange_ = std::move(onChange);
    if (!functions.ioctl || !functions.eventSelect || !thread_.start([this](Thread& thread) { return watch(thread); })) {
        sockets_.stop();
        return 0;
    }
    return 1;
}

void WindowsAddressWatcher::stop()
{
    if (!sockets_.started())
        return;
    thread_.requestStop();
    // While it waits for a notice, the worker looks at the stop request every 1000 ms, within the
    // 2000 ms allowed here.
    thread_.waitForEnd(kStopWait);
    sockets_.stop();
}

int WindowsAddressWatcher::watch(Thread& thread)
{
    const NameResolution functions = sockets_.functions();
    Event changed;  // declared first, so the socket that selects it is closed before it
    OwnedSocket udp;
    if (udp.get() == INVALID_SOCKET || !changed.create(false, false))
        return kThreadResult;
    // On a blocking socket the request below would not return until an address changed, and a stop
    // would go unnoticed.
    u_long nonBlocking = 1;
    if (ioctlsocket(udp.get(), FIONBIO, &nonBlocking) != 0)
        return kThreadResult;
    while (!thread.stopRequested()) {
        // A non-blocking socket answers "would block" and signals the event at the next change; the
        // request holds for one change only, so it is made again after every notice.
        DWORD returned = 0;
        if (functions.ioctl(udp.get(), SIO_ADDRESS_LIST_CHANGE, nullptr, 0, nullptr, 0, &returned, nullptr,
                            nullptr) != SOCKET_ERROR ||
            WSAGetLastError() != WSAEWOULDBLOCK)
            break;
        if (functions.eventSelect(udp.get(), changed.handle(), FD_ADDRESS_LIST_CHANGE) != 0)
            break;
        bool signalled = false;
        while (!signalled && !thread.stopRequested()) {
            const DWORD waited = WaitForSingleObject(changed.handle(), kWaitSlice);
            if (waited == WAIT_OBJECT_0)
                signalled = true;
            else if (waited != WAIT_TIMEOUT)
                thread.requestStop();
        }
        if (signalled && onChange_)
            onChange_();
    }
    return kThreadResult;
}

}  // namespace nivo
