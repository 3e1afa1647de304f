// Owner processes of the test's own sockets on loopback, and the owner table's reuse of one reading of
// the socket tables (scripted tables, driven clock).
#include "capture/proc_sockets.h"

#include "base/file.h"
#include "capture/fakes.h"
#include "capture/kernel_port_owners.h"
#include "capture/linux_capture_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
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
    // An IPv6 socket bound to `address` (:: for every address of both families, unless v6Only).
    LoopbackSocket(int type, const in6_addr& address, bool v6Only) : fd_(socket(AF_INET6, type, 0))
    {
        const int only = v6Only ? 1 : 0;
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 bound{};
        bound.sin6_family = AF_INET6;
        bound.sin6_addr = address;
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound));
        socklen_t size = sizeof bound;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
        port_ = ntohs(bound.sin6_port);
    }
    ~LoopbackSocket() { close(fd_); }
    int fd() const { return fd_; }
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
    EXPECT_EQ(getpid(), owners.findPortOwner(tcp.port(), true, IpFamily::V4));
    EXPECT_EQ(getpid(), owners.findPortOwner(udp.port(), false, IpFamily::V4));
    EXPECT_EQ(-1, owners.findPortOwner(udp.port(), false, IpFamily::V6)); // an IPv4 socket carries no IPv6
    EXPECT_EQ("nivo_tests", procImageName(getpid()));
}

// A socket bound to :: receives IPv4 too; one bound to ::1 only IPv6.
TEST(ProcSockets, DualStackSocketsOwnTheirPortInBothFamilies)
{
    const LoopbackSocket dualStack(SOCK_DGRAM, in6addr_any, false);
    const LoopbackSocket v6Only(SOCK_DGRAM, in6addr_loopback, true);
    if (dualStack.port() == 0 || v6Only.port() == 0)
        GTEST_SKIP() << "no IPv6 here";
    ProcPortOwnerTable owners;
    EXPECT_EQ(getpid(), owners.findPortOwner(dualStack.port(), false, IpFamily::V4));
    EXPECT_EQ(getpid(), owners.findPortOwner(dualStack.port(), false, IpFamily::V6));
    EXPECT_EQ(-1, owners.findPortOwner(v6Only.port(), false, IpFamily::V4));
    EXPECT_EQ(getpid(), owners.findPortOwner(v6Only.port(), false, IpFamily::V6));
}

// The tables come from sock_diag without the connections waiting out their close, which /proc/net/tcp
// lists too (no process holds them, and a busy machine has tens of thousands).
TEST(ProcSockets, TheTablesLeaveOutClosedConnections)
{
    const LoopbackSocket listener(SOCK_STREAM);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(listener.port());
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server));
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &size);
    const std::uint16_t closedPort = ntohs(local.sin_port);
    const int accepted = accept(listener.fd(), nullptr, nullptr);
    close(client); // the side that closes first waits out TIME_WAIT
    close(accepted);
    usleep(20000);

    std::string text;
    ASSERT_TRUE(readWholeFile("/proc/net/tcp", text));
    PortSockets fromText;
    addSocketRows(text, false, fromText);
    ASSERT_TRUE(fromText.ipv4.contains(closedPort)) << "no TIME_WAIT row to leave out";
    EXPECT_EQ(0U, fromText.ipv4[closedPort]);

    PortSockets read;
    ASSERT_TRUE(procSocketSource().readSockets(true, read));
    struct stat listening {};
    fstat(listener.fd(), &listening);
    EXPECT_EQ(listening.st_ino, read.ipv4[listener.port()]);
    EXPECT_FALSE(read.ipv4.contains(closedPort));
}

TEST(ProcSockets, UnknownPortsAndProcesses)
{
    LoopbackSocket tcp(SOCK_STREAM);
    ProcPortOwnerTable owners;
    EXPECT_EQ(-1,
              owners.findPortOwner(tcp.port(), false, IpFamily::V4)); // a TCP port is not in the UDP table
    EXPECT_EQ(-1, owners.findPortOwner(0x10000 + tcp.port(), true, IpFamily::V4)); // no port is that large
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

    static std::string row6(const char* address, unsigned port, std::uint64_t inode)
    {
        char text[200];
        std::snprintf(text, sizeof text,
                      "   0: %s:%04X 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 "
                      "00000000  0  0 %llu 2 0\n",
                      address, port, static_cast<unsigned long long>(inode));
        return text;
    }

    bool readSockets(bool isTcp, PortSockets& sockets) override
    {
        ++tableReads[isTcp];
        if (!readable)
            return false;
        addSocketRows("  sl  local_address rem_address   st ...\n" + rows[isTcp], false, sockets);
        if (ipv6Readable)
            addSocketRows("  sl  local_address rem_address   st ...\n" + rows6[isTcp], true, sockets);
        return true;
    }
    void listProcesses(std::vector<std::int64_t>& pids) override
    {
        ++listings;
        for (const auto& [inode, pid] : holders) {
            if (std::find(pids.begin(), pids.end(), pid) == pids.end())
                pids.push_back(pid);
        }
    }
    bool addHeldSockets(std::int64_t id, SocketHolders& held) override
    {
        readOrder.push_back(id);
        const std::int64_t pid = processOf(id);
        bool running = false;
        for (const auto& [inode, holder] : holders) {
            running = running || holder == pid;
            if (holder == pid)
                held.emplace(inode, id);
        }
        return running;
    }
    std::int64_t newestId() override { return newest; }
    std::int64_t processOf(std::int64_t id) override
    {
        const auto thread = threads.find(id);
        return thread != threads.end() ? thread->second : id;
    }

    std::string rows[2];  // UDP, TCP
    std::string rows6[2]; // UDP, TCP of the IPv6 tables
    bool ipv6Readable = true;
    std::map<std::uint64_t, std::int64_t> holders; // inode 0: a process without sockets
    std::map<std::int64_t, std::int64_t> threads;  // thread id -> its process
    std::int64_t newest = 0;                       // 0: the newest id is not known, the listing tells
    bool readable = true;
    int tableReads[2] = {};
    int listings = 0;                    // of the processes
    std::vector<std::int64_t> readOrder; // of the processes' descriptors
};

} // namespace

// A flood to a port nobody owns asks for its owner with every packet: within kMissRereadInterval one
// reading answers them all. A port the reading lacks makes the table be read again once that interval
// has passed, so a socket opened since is found at once and not kSnapshotLifetime later; the processes'
// descriptors are read only for sockets not seen before. A port that still misses in a reading taken
// after its first miss is not read again for until the reading ages.
TEST(ProcPortOwnerTable, AMissReadsAgainAtMostOncePerInterval)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    sockets.rows[0] = ScriptedSockets::row(53, 700) + ScriptedSockets::row(54, 800);
    sockets.holders = {{700, 4242}, {800, 4343}};
    ProcPortOwnerTable owners(clock, sockets);
    for (int packet = 0; packet < 1000; ++packet) {
        EXPECT_EQ(-1, owners.findPortOwner(9, false, IpFamily::V4));
        EXPECT_EQ(4242, owners.findPortOwner(53, false, IpFamily::V4));
        EXPECT_EQ(4343, owners.findPortOwner(54, false, IpFamily::V4));
    }
    EXPECT_EQ(1, sockets.tableReads[0]);
    const std::size_t reads = sockets.readOrder.size();
    EXPECT_LE(reads, 4U); // the first two lookups only

    sockets.rows[0] += ScriptedSockets::row(9, 900); // a client starts on port 9
    sockets.holders[900] = 77;
    clock.time = ProcPortOwnerTable::kMissRereadInterval - 1;
    EXPECT_EQ(-1, owners.findPortOwner(9, false, IpFamily::V4));
    clock.time = ProcPortOwnerTable::kMissRereadInterval;
    EXPECT_EQ(77, owners.findPortOwner(9, false, IpFamily::V4));
    EXPECT_EQ(4242, owners.findPortOwner(53, false, IpFamily::V4));
    EXPECT_EQ(2, sockets.tableReads[0]);
    EXPECT_EQ(77, sockets.readOrder.back()); // the new process, found without a walk of every process
    EXPECT_EQ(0, sockets.tableReads[1]);     // the TCP table was never needed

    // A flood to a port nobody owns, a packet a millisecond for a second: one reading after its first
    // miss, then only the readings of age.
    const std::uint64_t floodStart = clock.time + 1;
    for (std::uint64_t step = 0; step < 1000; ++step) {
        clock.time = floodStart + step;
        EXPECT_EQ(-1, owners.findPortOwner(10, false, IpFamily::V4));
    }
    EXPECT_EQ(4, sockets.tableReads[0]);
    // Meanwhile the first packet of a new port reads again at once.
    sockets.rows[0] += ScriptedSockets::row(11, 1100);
    sockets.holders[1100] = 88;
    EXPECT_EQ(88, owners.findPortOwner(11, false, IpFamily::V4));
    EXPECT_EQ(5, sockets.tableReads[0]);
}

// Where TCP connections are named as they start, TCP misses read the tables at their own, longer
// interval; UDP misses keep theirs. Each millisecond a new port misses.
TEST(ProcPortOwnerTable, TcpMissesKeepTheirOwnInterval)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    ProcPortOwnerTable owners(clock, sockets);
    owners.setTcpMissRereadInterval(250);
    for (std::uint64_t step = 0; step < 1000; ++step) {
        clock.time = step;
        const auto port = static_cast<std::uint32_t>(40000 + step);
        EXPECT_EQ(-1, owners.findPortOwner(port, true, IpFamily::V4));
        EXPECT_EQ(-1, owners.findPortOwner(port, false, IpFamily::V4));
    }
    EXPECT_EQ(4, sockets.tableReads[1]); // at 0, 250, 500 and 750
    EXPECT_EQ(static_cast<int>(1000 / ProcPortOwnerTable::kMissRereadInterval), sockets.tableReads[0]);
}

// A port whose newest connection started after the reading (another process's, on a port closed by the
// first): the reading's row names the old socket's process, so the tables are read again, or where the
// interval does not allow it yet the owner is unknown.
TEST(ProcPortOwnerTable, AReadingOlderThanThePortsNewestConnectionNamesNoOldProcess)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    sockets.rows[1] = ScriptedSockets::row(45123, 500);
    sockets.holders = {{500, 10}, {600, 20}, {700, 30}};
    ProcPortOwnerTable owners(clock, sockets);
    owners.setTcpMissRereadInterval(250);
    clock.time = 1000;
    EXPECT_EQ(10, owners.findPortOwner(45123, true, IpFamily::V4));

    sockets.rows[1] = ScriptedSockets::row(45123, 600); // the first closes, the second connects at 1000
    EXPECT_EQ(-1, owners.findPortOwnerSince(45123, true, IpFamily::V4, 1000)) << "read in the same moment";
    clock.time = 1249;
    EXPECT_EQ(10, owners.findPortOwner(45123, true, IpFamily::V4)) << "no start known: the row stands";
    EXPECT_EQ(-1, owners.findPortOwnerSince(45123, true, IpFamily::V4, 1100));
    EXPECT_EQ(1, sockets.tableReads[1]);
    clock.time = 1250;
    EXPECT_EQ(20, owners.findPortOwnerSince(45123, true, IpFamily::V4, 1100));
    EXPECT_EQ(20, owners.findPortOwnerSince(45123, true, IpFamily::V4, 1100)) << "the reading is newer";
    EXPECT_EQ(2, sockets.tableReads[1]);
}

TEST(ProcPortOwnerTable, TablesAgeApartAndAnUnreadableTableIsTriedAgain)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    sockets.rows[1] = ScriptedSockets::row(80, 500) + ScriptedSockets::row(22, 0);
    sockets.holders[500] = 10;
    sockets.readable = false;
    ProcPortOwnerTable owners(clock, sockets);
    EXPECT_EQ(-2, owners.findPortOwner(80, true, IpFamily::V4));
    EXPECT_EQ(-2, owners.findPortOwner(80, true, IpFamily::V4));
    EXPECT_EQ(1, sockets.tableReads[1]);

    sockets.readable = true;
    clock.time = 300;
    EXPECT_EQ(-1, owners.findPortOwner(80, false, IpFamily::V4)); // the UDP table is read now, fresh
    clock.time = ProcPortOwnerTable::kSnapshotLifetime;
    EXPECT_EQ(10, owners.findPortOwner(80, true, IpFamily::V4));
    EXPECT_EQ(0, owners.findPortOwner(22, true, IpFamily::V4)); // a row no process holds: no search for it
    EXPECT_EQ(1, sockets.listings);
    clock.time = ProcPortOwnerTable::kSnapshotLifetime + 299;
    EXPECT_EQ(10, owners.findPortOwner(80, true, IpFamily::V4)); // a hit reads nothing
    EXPECT_EQ((std::pair{1, 2}), (std::pair{sockets.tableReads[0], sockets.tableReads[1]}));
}

// An ephemeral port reused for another peer while its old connection waits out its time: the live
// socket's process owns it, whichever row comes first.
TEST(ProcPortOwnerTable, AClosingConnectionGivesWayToALiveSocket)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    sockets.rows[1] = ScriptedSockets::row(40000, 0) + ScriptedSockets::row(40000, 600);
    sockets.rows6[1] = ScriptedSockets::row6("00000000000000000000000000000000", 40001, 0);
    sockets.rows[1] += ScriptedSockets::row(40001, 0);
    sockets.holders = {{600, 6}};
    ProcPortOwnerTable owners(clock, sockets);
    EXPECT_EQ(6, owners.findPortOwner(40000, true, IpFamily::V4));
    EXPECT_EQ(0, owners.findPortOwner(40001, true, IpFamily::V4)); // only closing rows
}

// Both tables of a protocol make one reading; a kernel without IPv6 (no tcp6) leaves the IPv4 one.
TEST(ProcPortOwnerTable, IpFamiliesAndDualStackSockets)
{
    fakes::FakeClock clock;
    ScriptedSockets sockets;
    sockets.rows[1] = ScriptedSockets::row(22, 100);
    sockets.rows6[1] = ScriptedSockets::row6("00000000000000000000000000000000", 8000, 300) +
                       ScriptedSockets::row6("00000000000000000000000001000000", 5000, 500);
    sockets.holders = {{100, 1}, {300, 3}, {500, 5}};
    ProcPortOwnerTable owners(clock, sockets);
    EXPECT_EQ(1, owners.findPortOwner(22, true, IpFamily::V4));
    EXPECT_EQ(-1, owners.findPortOwner(22, true, IpFamily::V6));
    EXPECT_EQ(3, owners.findPortOwner(8000, true, IpFamily::V4)); // the python3 http.server default
    EXPECT_EQ(3, owners.findPortOwner(8000, true, IpFamily::V6));
    EXPECT_EQ(-1, owners.findPortOwner(5000, true, IpFamily::V4));
    EXPECT_EQ(5, owners.findPortOwner(5000, true, IpFamily::V6));
    EXPECT_EQ(1, sockets.tableReads[1]);

    sockets.ipv6Readable = false;
    clock.time = ProcPortOwnerTable::kSnapshotLifetime;
    EXPECT_EQ(1, owners.findPortOwner(22, true, IpFamily::V4));
    EXPECT_EQ(-1, owners.findPortOwner(8000, true, IpFamily::V6));
}

// The holder of a new socket is looked for first among the processes that held the last ones found,
// then among the processes started since the last look (the newest first, and the newest stays among
// the first read), and only then in every process, at most once per kWalkInterval.
TEST(SocketHolderSearch, ReadsRecentAndNewProcessesBeforeEveryProcess)
{
    ScriptedSockets sockets;
    sockets.holders = {{10, 1}, {20, 2}, {30, 3}};
    SocketHolderSearch search(sockets);
    using Reads = std::vector<std::int64_t>;
    std::int64_t found = 0;
    auto readsOf = [&](std::uint64_t inode, std::uint64_t now) {
        sockets.readOrder.clear();
        found = search.find(inode, now);
        return sockets.readOrder;
    };
    EXPECT_EQ((Reads{3, 2, 1}), readsOf(10, 0)); // at first every process is new
    EXPECT_EQ(1, found);
    EXPECT_EQ((Reads{}), readsOf(30, 1)); // read on the way
    EXPECT_EQ(3, found);

    sockets.holders[40] = 4; // a process starts with a socket
    EXPECT_EQ((Reads{3, 1, 4}), readsOf(40, 2));
    EXPECT_EQ(4, found);

    sockets.holders[50] = 2; // an old process that held no socket lately opens one: a walk finds it
    EXPECT_EQ((Reads{4, 3, 1, 1, 2, 3, 4}), readsOf(50, 3));
    EXPECT_EQ(2, found);
    EXPECT_EQ((Reads{2, 4, 3, 1}), readsOf(60, 4)); // nobody holds it; no walk before 13
    EXPECT_EQ(0, found);
    EXPECT_EQ((Reads{2, 4, 3, 1, 1, 2, 3, 4}), readsOf(60, 13));

    // A process that starts while a search runs, without the socket yet, is read first later on.
    sockets.holders[0] = 5;
    EXPECT_EQ((Reads{2, 4, 3, 1, 5}), readsOf(70, 14));
    sockets.holders[70] = 5;
    EXPECT_EQ((Reads{2, 4, 3, 1, 5}), readsOf(70, 15)); // before any listing
    EXPECT_EQ(5, found);

    // Without walks, however long since the last one: the recent and the new processes only.
    sockets.readOrder.clear();
    SocketHolders wanted{{90, 0}};
    search.find(wanted, 100, SocketHolderSearch::Walk::Never);
    EXPECT_EQ((Reads{5, 2, 4, 3, 1}), sockets.readOrder);
    search.find(wanted, 100);
    EXPECT_EQ(15U, sockets.readOrder.size()); // the recent ones again, then every process
}

// Where the kernel tells the id it gave out last, the new processes are the ids since the last look,
// found without a listing: the new processes first, from the newest down, then the processes of the
// new threads, each read once and named as the process. A process that is gone leaves the recent
// holders. Too many new ids, or ids that wrapped, fall back to a listing.
TEST(SocketHolderSearch, ReadsTheIdsGivenOutSinceTheLastLookWithoutAListing)
{
    ScriptedSockets sockets;
    sockets.holders = {{10, 100}};
    sockets.newest = 100;
    SocketHolderSearch search(sockets);
    search.prime(0);
    const int primed = sockets.listings;
    using Reads = std::vector<std::int64_t>;
    auto readsOf = [&](std::uint64_t inode, std::int64_t holder, std::uint64_t now) {
        sockets.readOrder.clear();
        EXPECT_EQ(holder, search.find(inode, now)) << "socket " << inode;
        return sockets.readOrder;
    };

    sockets.holders[20] = 103; // a process started with a thread, whose id came last
    sockets.threads[104] = 103;
    sockets.newest = 104;
    EXPECT_EQ((Reads{103}), readsOf(20, 103, 1)) << "named after the process, read once";

    sockets.holders.erase(20); // it ends; the next one starts, and then an old process a thread
    sockets.holders[30] = 105;
    sockets.threads[106] = 100;
    sockets.newest = 106;
    EXPECT_EQ((Reads{103, 105}), readsOf(30, 105, 2)) << "the new process before the old one";
    sockets.holders[40] = 105;
    EXPECT_EQ((Reads{105}), readsOf(40, 105, 3)) << "the process that ended is forgotten";

    // Threads of the recent holder and of an old process, newer than a new process that holds
    // another socket: the old process is read last, each process once.
    sockets.holders[60] = 100;
    sockets.holders[70] = 107;
    sockets.threads[108] = 105;
    sockets.threads[109] = 100;
    sockets.threads[110] = 100;
    sockets.newest = 110;
    EXPECT_EQ((Reads{105, 107, 100}), readsOf(60, 100, 4));
    EXPECT_EQ(primed, sockets.listings);

    for (const std::int64_t newest : {110 + SocketHolderSearch::kProbedIds + 1, std::int64_t{50}}) {
        sockets.holders[static_cast<std::uint64_t>(newest)] = newest;
        sockets.newest = newest;
        EXPECT_EQ(newest, search.find(static_cast<std::uint64_t>(newest), 5));
    }
    EXPECT_EQ(primed + 2, sockets.listings);
}

// The kernel source starts with the sockets that exist: held rows only, dual-stack sockets in both
// families, each process named once.
TEST(CurrentOwners, SeedTheRecordsWithTheHeldSocketsOfTheTables)
{
    ScriptedSockets sockets;
    sockets.rows[1] =
        ScriptedSockets::row(22, 100) + ScriptedSockets::row(40000, 0) + ScriptedSockets::row(41000, 999);
    sockets.rows6[0] = ScriptedSockets::row6("00000000000000000000000000000000", 53, 300);
    sockets.holders = {{100, 1}, {300, 3}};
    int named = 0;
    const auto events = currentOwners(sockets, [&named](std::int64_t pid) {
        ++named;
        return "p" + std::to_string(pid);
    });
    EXPECT_EQ(3U, events.size());
    EXPECT_EQ(2, named);
    OwnerRecords records;
    std::vector<OwnerChange> changes;
    for (const OwnerEvent& event : events)
        records.apply(event, 0, changes);
    EXPECT_EQ(1, records.findPortOwner(22, true, IpFamily::V4));
    EXPECT_EQ(3, records.findPortOwner(53, false, IpFamily::V4));
    EXPECT_EQ(3, records.findPortOwner(53, false, IpFamily::V6));
    EXPECT_EQ(-1, records.findPortOwner(40000, true, IpFamily::V4)); // closing, nobody holds it
    EXPECT_EQ(-1, records.findPortOwner(41000, true, IpFamily::V4)); // no process found
    std::string name;
    EXPECT_TRUE(records.nameOf(3, name));
    EXPECT_EQ("p3", name);
}

} // namespace nivo
