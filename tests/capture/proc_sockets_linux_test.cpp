// Owner processes of the test's own sockets on loopback.
#include "capture/proc_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace nivo {

namespace {

// A socket bound to 127.0.0.1 on a port the kernel picks; closed with the object.
class LoopbackSocket {
public:
    explicit LoopbackSocket(int type) : fd_(socket(AF_INET, type, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
        if (type == SOCK_STREAM) {
            EXPECT_EQ(0, listen(fd_, 1));
        }
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(ProcSockets, FindsTheTestsOwnPortsAndName)
{
    LoopbackSocket tcp(SOCK_STREAM);
    LoopbackSocket udp(SOCK_DGRAM);
    EXPECT_EQ(getpid(), procPortOwner(tcp.port(), true));
    EXPECT_EQ(getpid(), procPortOwner(udp.port(), false));
    EXPECT_EQ("nivo_tests", procImageName(getpid()));
}

TEST(ProcSockets, UnknownPortsAndProcesses)
{
    LoopbackSocket tcp(SOCK_STREAM);
    EXPECT_EQ(-1, procPortOwner(tcp.port(), false));  // a TCP port is not in the UDP table
    EXPECT_EQ("", procImageName(-1));
    EXPECT_EQ("", procImageName(999999999));  // no such process
}

}  // namespace nivo
