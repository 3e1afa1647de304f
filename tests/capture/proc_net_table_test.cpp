#include "capture/proc_net_table.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(ProcNetTable, FirstRowWithTheLocalPortWins)
{
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000   101        0 23456 1 "
        "0\n"
        "   1: garbage row that does not parse\n"
        "   2: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 0\n"
        "   3: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 888 1 0\n"
        "   4: 0100007F:0016 0100007F:C351 06 00000000:00000000 03:00001234 00000000     0        0 0 3 0";
    const auto inodes = socketInodesByPort(table);
    EXPECT_EQ((std::unordered_map<std::uint16_t, std::uint64_t>{{53, 23456}, {8080, 777}, {22, 0}}), inodes)
        << "port 22: a closing connection that no process holds";
    EXPECT_TRUE(socketInodesByPort("").empty());
    EXPECT_TRUE(socketInodesByPort("header only\n").empty());
}

TEST(ProcNetTable, SocketLinks)
{
    EXPECT_EQ(12345u, socketInodeOfLink("socket:[12345]"));
    EXPECT_FALSE(socketInodeOfLink("pipe:[12345]"));
    EXPECT_FALSE(socketInodeOfLink("socket:[]"));
    EXPECT_FALSE(socketInodeOfLink("socket:[12x]"));
    EXPECT_FALSE(socketInodeOfLink(""));
    EXPECT_FALSE(socketInodeOfLink("/dev/null"));
}

} // namespace nivo
