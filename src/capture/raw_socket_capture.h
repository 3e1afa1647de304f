#pragma once
// The raw-socket backend (Windows only): a raw IPv4 socket bound to one local address, switched into
// receive-all mode, whose receive thread hands every datagram to the classifier.
#include "base/thread.h"
#include "capture/capture_backend.h"
#include "capture/socket_address.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace nivo {

// One socket with its own receive thread.
class SocketEngine {
public:
    enum class Mode {
        Raw,       // every IPv4 datagram of the bound address (receive-all; needs administrator rights)
        Datagram,  // the UDP datagrams sent to the bound address and port
    };
    using Receive = std::function<void(const std::uint8_t* data, std::size_t length)>;
    static constexpr std::size_t kReceiveSize = 65000;
    static constexpr std::uint32_t kStopWait = 2000;

    SocketEngine() = default;
    ~SocketEngine() { close(); }
    SocketEngine(const SocketEngine&) = delete;
    SocketEngine& operator=(const SocketEngine&) = delete;

    // 1 when the socket is bound and its thread receives; 0 leaves nothing open.
    int open(Mode mode, std::uint16_t port, const char* addressText, const NameResolution& names, Receive receive);
    int close();  // 1 when it was open
    bool isOpen() const { return open_; }
    std::uint16_t boundPort() const { return boundPort_; }  // read back after binding
    int lastError() const { return lastError_; }             // WinSock's error of a failed open

private:
    SOCKET createBound(Mode mode, const SocketAddress& address);
    int receiveLoop(Thread& thread);
    void closeSocket();

    std::atomic<SOCKET> socket_{INVALID_SOCKET};
    Thread thread_;
    Receive receive_;
    bool open_ = false;
    bool started_ = false;  // WSAStartup of this opening
    std::uint16_t boundPort_ = 0;
    int lastError_ = 0;
};

class RawSocketCapture final : public PacketCapture {
public:
    RawSocketCapture(const SocketAddress& bound, const NameResolution& names) : bound_(bound), names_(names) {}
    ~RawSocketCapture() override { stop(); }

    int start(CaptureSink& sink, MonitorObject& context) override;
    int stop() override;
    String addressText() const override { return bound_.toText(names_); }
    bool ipv4Address(std::array<std::uint8_t, 4>& address) const override;
    int lastError() const { return engine_.lastError(); }

private:
    SocketAddress bound_;
    NameResolution names_;
    SocketEngine engine_;
    bool running_ = false;
};

// Local address number n: the n-th result of getaddrinfo for the empty host name (all families),
// else the n-th address of gethostbyname for the host's own name (IPv4 only).
bool localAddress(std::uint32_t n, const NameResolution& names, SocketAddress& address);

// One capture per local address, each inserted at the front; true when at least one was made.
bool enumerateRawCaptures(ObjectList<PacketCapture>& captures, const NameResolution& names);

}  // namespace nivo
