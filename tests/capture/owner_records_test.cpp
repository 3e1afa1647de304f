#include "capture/owner_records.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace nivo {

namespace {

class ScriptedProcesses final : public ProcessProbe {
public:
    bool alive(std::int64_t pid) override { return gone.count(pid) == 0; }
    std::set<std::int64_t> gone;
};

OwnerEvent owns(std::uint16_t port, std::uint64_t socket, std::int64_t pid, const char* name,
                bool isTcp = true, IpFamily family = IpFamily::V4)
{
    return {OwnerEvent::Kind::Owns, port, isTcp, family, socket, pid, name};
}

OwnerEvent closed(std::uint16_t port, std::uint64_t socket)
{
    return {OwnerEvent::Kind::Closed, port, true, IpFamily::V4, socket, 0, ""};
}

OwnerEvent starts(std::uint16_t port, std::uint64_t socket)
{
    return {OwnerEvent::Kind::Starts, port, true, IpFamily::V4, socket, 0, ""};
}

std::vector<std::uint16_t> portsOf(const std::vector<OwnerChange>& changes)
{
    std::vector<std::uint16_t> ports;
    for (const auto& change : changes)
        ports.push_back(change.port);
    return ports;
}

} // namespace

// A closed socket's record answers through the grace period (the capture reads the last packets late),
// then goes, and the port has no owner rather than a stale one.
TEST(OwnerRecords, ClosedRecordsLastTheGracePeriod)
{
    OwnerRecords records;
    ScriptedProcesses processes;
    std::vector<OwnerChange> changes;
    records.apply(owns(40000, 0xA, 100, "curl"), 0, changes);
    EXPECT_EQ(std::vector<std::uint16_t>{40000}, portsOf(changes));
    records.apply(closed(40000, 0xA), 1000, changes);
    EXPECT_EQ(1u, changes.size()) << "closing changes nothing yet";

    records.sweep(1000 + OwnerRecords::kCloseGrace - 1, processes, changes);
    EXPECT_EQ(100, records.findPortOwner(40000, true, IpFamily::V4));
    records.sweep(1000 + OwnerRecords::kCloseGrace, processes, changes);
    EXPECT_EQ(PortOwnerTable::kNoRow, records.findPortOwner(40000, true, IpFamily::V4));
    EXPECT_EQ((std::vector<std::uint16_t>{40000, 40000}), portsOf(changes));
    std::string name;
    EXPECT_FALSE(records.nameOf(100, name)) << "no record holds the name any more";
}

// A port reused by another process belongs to it from its first event, even within the grace period
// of the old socket, and the old socket's late close does not end the new record.
TEST(OwnerRecords, AReusedPortGoesToTheNewOwnerAtOnce)
{
    OwnerRecords records;
    ScriptedProcesses processes;
    std::vector<OwnerChange> changes;
    records.apply(owns(5000, 0xA, 100, "curl"), 0, changes);
    records.apply(closed(5000, 0xA), 10, changes);
    records.apply(owns(5000, 0xB, 200, "python3"), 20, changes);
    EXPECT_EQ(200, records.findPortOwner(5000, true, IpFamily::V4));
    records.apply(closed(5000, 0xA), 30, changes); // a duplicate of the old socket's close
    records.sweep(20 + 10 * OwnerRecords::kCloseGrace, processes, changes);
    EXPECT_EQ(200, records.findPortOwner(5000, true, IpFamily::V4));
    EXPECT_EQ((std::vector<std::uint16_t>{5000, 5000}), portsOf(changes));

    // The same owner telling again is no change; UDP is another record of the port number.
    records.apply(owns(5000, 0xC, 200, "python3"), 40, changes);
    records.apply(owns(5000, 0xD, 300, "dig", false), 40, changes);
    EXPECT_EQ(3u, changes.size());
    EXPECT_EQ(200, records.findPortOwner(5000, true, IpFamily::V4));
    EXPECT_EQ(300, records.findPortOwner(5000, false, IpFamily::V4));
}

// A new connection whose owner is not known (yet, or ever: it was over before it was looked up) ends an
// older socket's record at once, so its bytes are nobody's rather than the old process's. The same socket
// again (a SYN sent anew), or a port without a record, changes nothing.
TEST(OwnerRecords, ANewConnectionOfUnknownOwnerEndsTheOlderRecordAtOnce)
{
    for (const std::uint64_t newSocket : {std::uint64_t{0xB}, std::uint64_t{0}}) {
        OwnerRecords records;
        std::vector<OwnerChange> changes;
        records.apply(owns(45123, 0xA, 100, "reuse-a"), 0, changes);
        records.apply(closed(45123, 0xA), 0, changes); // within its grace period
        records.apply(starts(45123, 0xA), 1, changes);
        records.apply(starts(40000, 0xC), 1, changes);
        EXPECT_EQ(100, records.findPortOwner(45123, true, IpFamily::V4));
        EXPECT_EQ(1u, changes.size());

        records.apply(starts(45123, newSocket), 2, changes);
        EXPECT_EQ(PortOwnerTable::kNoRow, records.findPortOwner(45123, true, IpFamily::V4)) << newSocket;
        EXPECT_EQ((std::vector<std::uint16_t>{45123, 45123}), portsOf(changes));
        std::string name;
        EXPECT_FALSE(records.nameOf(100, name));
    }
}

// UDP sockets close without an event: a record whose process is gone closes when the sweep sees it,
// and its name stays through the grace period though /proc no longer knows the process.
TEST(OwnerRecords, RecordsOfProcessesThatAreGoneCloseAtTheSweep)
{
    OwnerRecords records;
    ScriptedProcesses processes;
    std::vector<OwnerChange> changes;
    records.apply(owns(53000, 0xA, 100, "dig", false), 0, changes);
    records.apply(owns(53001, 0xB, 100, "dig", false), 0, changes);
    records.apply(owns(8000, 0xC, 400, "python3", true, IpFamily::V6), 0, changes);
    changes.clear();
    processes.gone.insert(100);
    records.sweep(500, processes, changes);
    std::string name;
    EXPECT_TRUE(records.nameOf(100, name));
    EXPECT_EQ("dig", name);
    EXPECT_EQ(100, records.findPortOwner(53000, false, IpFamily::V4));
    records.sweep(500 + OwnerRecords::kCloseGrace, processes, changes);
    EXPECT_EQ(PortOwnerTable::kNoRow, records.findPortOwner(53001, false, IpFamily::V4));
    EXPECT_EQ(2u, changes.size());
    EXPECT_FALSE(records.nameOf(100, name));

    // A dual-stack IPv6 listener answers IPv4 packets of its port, never the other way round.
    EXPECT_EQ(400, records.findPortOwner(8000, true, IpFamily::V4));
    EXPECT_EQ(400, records.findPortOwner(8000, true, IpFamily::V6));
    records.apply(owns(9000, 0xD, 500, "nc"), 0, changes);
    EXPECT_EQ(PortOwnerTable::kNoRow, records.findPortOwner(9000, true, IpFamily::V6));
    EXPECT_EQ(2u, records.size()); // the IPv6 record and the new one
}

} // namespace nivo
