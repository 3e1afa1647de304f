/*
 * Checks the parsing of the kernel's socket tables and of the links that name a socket, on fixed
 * text. Rows become maps from local port to inode, one map for each IP family in PortSockets.
 * Which row wins for a port, and which families an IPv6 row counts for, are the rules under test.
 */
#include "capture/proc_net_table.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

TEST(ProcNetTable, FirstRowWithTheLocalPortWins)
{
    // Ports are hexadecimal: 0035 is 53, 1F90 is 8080, 0016 is 22. The last row has no line end
    // and must still be read.
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000   101        0 23456 1 "
        "0\n"
        "   1: garbage row that does not parse\n"
        "   2: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 0\n"
        "   3: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 888 1 0\n"
        "   4: 0100007F:0016 0100007F:C351 06 00000000:00000000 03:00001234 00000000     0        0 0 3 0";
    const auto inodes = socketInodesByPort(table);
    // Port 8080 keeps 777 from the first of its two rows, and the row that does not parse is
    // passed over without ending the reading.
    EXPECT_EQ((std::unordered_map<std::uint16_t, std::uint64_t>{{53, 23456}, {8080, 777}, {22, 0}}), inodes)
        << "port 22: a closing connection that no process holds";
    EXPECT_TRUE(socketInodesByPort("").empty());
    EXPECT_TRUE(socketInodesByPort("header only\n").empty());
}

// IPv6 table addresses as a little-endian kernel prints them (four 32-bit words in memory order).
TEST(ProcNetTable, SocketsByTheFamilyTheyCarry)
{
    const char* header =
        "  sl  local_address remote_address st tx_queue rx_queue tr tm->when retrnsmt uid timeout inode\n";
    // Builds a row in which only the local address, the port and the inode vary.
    const auto row = [](const char* address, const char* port, const char* inode) {
        return std::string("   0: ") + address + ":" + port +
               " 00000000:0000 0A 00000000:00000000 00:00000000 " + "00000000     0        0 " + inode +
               " 1 0\n";
    };
    constexpr const char* kAny6 = "00000000000000000000000000000000";
    constexpr const char* kMapped = "0000000000000000FFFF00000100007F";    // ::ffff:127.0.0.1
    constexpr const char* kLoopback6 = "00000000000000000000000001000000"; // ::1
    const std::string ipv4Table = header + row("0100007F", "0050", "10");
    const std::string ipv6Table = header + row(kAny6, "0050", "20") + // :: on 80 beside an IPv4 socket
                                  row(kAny6, "1F40", "30") +          // dual-stack server on 8000
                                  row(kMapped, "1F40", "31") +        // a connection it accepted over IPv4
                                  row(kMapped, "2328", "40") +        // IPv4-mapped only, 9000
                                  row(kLoopback6, "1388", "50") +     // ::1 on 5000
                                  row("0000000000000000000000000000000G", "1389", "60"); // not hex
    PortSockets sockets;
    // Both calls add to the same sockets, the IPv4 table first; that is why port 80 keeps inode 10
    // for IPv4 although the :: row offers 20.
    addSocketRows(ipv4Table, false, sockets);
    addSocketRows(ipv6Table, true, sockets);
    using Inodes = std::unordered_map<std::uint16_t, std::uint64_t>;
    // Port 8000 has 30 from the :: row, which came before the mapped row with 31.
    EXPECT_EQ((Inodes{{80, 10}, {8000, 30}, {9000, 40}}), sockets.ipv4);
    // Mapped addresses add nothing here, so 9000 is absent. The address that is not hex counts as
    // plain IPv6: 5001 appears here only.
    EXPECT_EQ((Inodes{{80, 20}, {8000, 30}, {5000, 50}, {5001, 60}}), sockets.ipv6);
}

TEST(ProcNetTable, SocketLinks)
{
    // Only the socket form with at least one digit, and nothing but digits, in the brackets gives
    // an inode.
    EXPECT_EQ(12345u, socketInodeOfLink("socket:[12345]"));
    EXPECT_FALSE(socketInodeOfLink("pipe:[12345]"));
    EXPECT_FALSE(socketInodeOfLink("socket:[]"));
    EXPECT_FALSE(socketInodeOfLink("socket:[12x]"));
    EXPECT_FALSE(socketInodeOfLink(""));
    EXPECT_FALSE(socketInodeOfLink("/dev/null"));
}

} // namespace nivo
