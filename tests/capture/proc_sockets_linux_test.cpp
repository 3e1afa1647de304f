// Owner processes of the test's own sockets on loopback, and the owner table's reuse of one reading of
// the socket tables (scripted tables, driven clock).
#include "capture/proc_sockets.h"

#include "capture/fakes.h"
#include "capture/linux_capture_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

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

} // namespace

TEST(ProcSockets, FindsTheTestsOwnPortsAndName)
{
    LoopbackSocket tcp(SOCK_STREAM);
    LoopbackSocket udp(SOCK_DGRAM);
    ProcPortOwnerTable owners;
    EXPECT_EQ(getpid(), owners.findPortOwner(tcp.port(), true));
    EXPECT_EQ(getpid(), owners.findPortOwner(udp.port(), false));
    EXPECT_EQ("nivo_tests", procImageName(getpid()));
}

TEST(ProcSockets, UnknownPortsAndProcesses)
{
    LoopbackSocket tcp(SOCK_STREAM);
    ProcPortOwnerTable owners;
    EXPECT_EQ(-1, owners.findPortOwner(tcp.port(), false));          // a TCP port is not in the UDP table
    EXPECT_EQ(-1, owners.findPortOwner(0x10000 + tcp.port(), true)); // no port is that large
    EXPECT_EQ("", procImageName(-1));
    EXPECT_EQ("", procImageName(999999999)); // no such process
}

namespace {

// Socket tables and holders as a script; counts how often each is read.
class ScriptedSockets final : public ProcSocketSource {
public:
    static std::string row(unsigned port, std::uint64_t inode)
    {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "   0: 0100007F:%04X 00000000:0000 07 00000000:00000000 00:00000000 00000000  0  0 %llu 2 0\n",
            port, static_cast<unsigned long long>(inode));
        return text;
    }

    bool readTable(bool isTcp, std::string& table) override
    {
        ++tableReads[isTcp];
        table = "  sl  local_address rem_address   st ...\n" + rows[isTcp];
        return readable;
    }
    std::int64_t processOfSocket(std::uint64_t inode) override
    {
        ++holderWalks;
        const auto found = holders.find(inode);
        return found == holders.end() ? 0 : found->second;
    }

    std::string rows[2]; // UDP, TCP
    std::map<std::uint64_t, std::int64_t> holders;
    bool readable = true;
    int tableReads[2] = {};
    int holderWalks = 0;
};

} // namespace

// A flood to a port nobody owns asks for its owner with every packet: one reading of the table answers
// them all until it is kSnapshotLifetime old; a socket opened since then is found after that.
TEST(ProcPortOwnerTable, ReusesOneReadingWhileItIsYoung)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    sockets.rows[0] = ScriptedSockets::row(53, 700);
    sockets.holders[700] = 4242;
    ProcPortOwnerTable owners(clock, sockets);
    for (int packet = 0; packet < 1000; ++packet) {
        EXPECT_EQ(-1, owners.findPortOwner(9, false));
        EXPECT_EQ(4242, owners.findPortOwner(53, false));
    }
    EXPECT_EQ(1, sockets.tableReads[0]);
    EXPECT_EQ(1, sockets.holderWalks);

    sockets.rows[0] += ScriptedSockets::row(9, 900); // a server starts on port 9
    sockets.holders[900] = 77;
    clock.time = ProcPortOwnerTable::kSnapshotLifetime - 1;
    EXPECT_EQ(-1, owners.findPortOwner(9, false));
    clock.time = ProcPortOwnerTable::kSnapshotLifetime;
    EXPECT_EQ(77, owners.findPortOwner(9, false));
    EXPECT_EQ(4242, owners.findPortOwner(53, false));
    EXPECT_EQ(2, sockets.tableReads[0]);
    EXPECT_EQ(3, sockets.holderWalks);   // holders are found again for the new reading
    EXPECT_EQ(0, sockets.tableReads[1]); // the TCP table was never needed
}

TEST(ProcPortOwnerTable, TablesAgeApartAndAnUnreadableTableIsTriedAgain)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    sockets.rows[1] = ScriptedSockets::row(80, 500) + ScriptedSockets::row(22, 0);
    sockets.holders[500] = 10;
    sockets.readable = false;
    ProcPortOwnerTable owners(clock, sockets);
    EXPECT_EQ(-2, owners.findPortOwner(80, true));
    EXPECT_EQ(-2, owners.findPortOwner(80, true));
    EXPECT_EQ(1, sockets.tableReads[1]);

    sockets.readable = true;
    clock.time = 300;
    EXPECT_EQ(-1, owners.findPortOwner(80, false)); // the UDP table is read now, fresh
    clock.time = ProcPortOwnerTable::kSnapshotLifetime;
    EXPECT_EQ(10, owners.findPortOwner(80, true));
    EXPECT_EQ(0, owners.findPortOwner(22, true)); // a row no process holds: no walk for it
    EXPECT_EQ(1, sockets.holderWalks);
    clock.time = ProcPortOwnerTable::kSnapshotLifetime + 299;
    EXPECT_EQ(-1, owners.findPortOwner(80, false));
    EXPECT_EQ((std::pair{1, 2}), (std::pair{sockets.tableReads[0], sockets.tableReads[1]}));
}

} // namespace nivo
