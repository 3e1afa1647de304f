/*
 * Runs the MIB adapter source against a fake agent, so no real network card is needed. The agent
 * answers from a map sorted by object identifier, and the source under test steps through it with
 * "next" requests as it would through a real agent's variables. Tests take a fresh copy of the
 * same three-interface machine and then check the entries, the address lookups and the ways a walk
 * can end.
 */
#include "capture/mib_adapter_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace nivo {

namespace {

// Turns "1.3.6" into 1, 3 and 6. The last number has no dot after it and is added after the loop;
// an empty text gives no parts. Only digits and dots are expected, nothing else is checked.
std::vector<std::uint32_t> parseOid(const std::string& text)
{
    std::vector<std::uint32_t> parts;
    unsigned long value = 0;
    bool digits = false;
    for (const char c : text) {
        if (c == '.') {
            parts.push_back(static_cast<std::uint32_t>(value));
            value = 0;
            digits = false;
        } else {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            digits = true;
        }
    }
    if (digits)
        parts.push_back(static_cast<std::uint32_t>(value));
    return parts;
}

// Compares number by number, since as text "1.10" would come before "1.9". A shorter identifier
// sorts before those it begins, so the step after a column's own identifier leads to its first
// row.
struct OidLess {
    bool operator()(const std::string& a, const std::string& b) const { return parseOid(a) < parseOid(b); }
};

MibValue integer(std::int64_t number)
{
    MibValue value;
    value.type = MibValue::kInteger;
    value.number = number;
    return value;
}

MibValue octets(const std::vector<std::uint8_t>& bytes)
{
    MibValue value;
    value.type = MibValue::kOctetString;
    value.bytes = bytes;
    return value;
}

MibValue text(const std::string& s)
{
    return octets(std::vector<std::uint8_t>(s.begin(), s.end()));
}

MibValue ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    MibValue value;
    value.type = MibValue::kIpAddress;
    value.bytes = {a, b, c, d};
    return value;
}

// An agent over an ordered table of variables, as a MIB-II agent walks them.
class TableAgent : public MibAgent {
public:
    bool open() override { return opens; }
    // A false return means that the request itself failed. A missing variable, or the end of the
    // table, is a successful request with kNoSuchName, and leaves oid and value as they were.
    bool query(bool next, std::string& oid, MibValue& value, std::int32_t& errorStatus) override
    {
        ++requests;
        if (failAfter >= 0 && requests > failAfter)
            return false;
        errorStatus = 0;
        // upper_bound finds the first variable strictly after oid, whether or not oid itself
        // exists, so repeated steps always move forward.
        auto found = next ? variables.upper_bound(oid) : variables.find(oid);
        if (found == variables.end()) {
            errorStatus = kNoSuchName;
            return true;
        }
        oid = found->first;
        value = found->second;
        return true;
    }
    std::map<std::string, MibValue, OidLess> variables;
    bool opens = true;
    int requests = 0;
    // The number of requests that still succeed, counted from the agent's creation; a negative
    // value means no limit.
    int failAfter = -1;
};

// Three interfaces: loopback (index 1), an Ethernet card (index 5) and a FireWire card (index 7,
// 8-byte address, no IPv4 address). The address table lists loopback, then two addresses of the card.
TableAgent machine()
{
    TableAgent agent;
    auto& v = agent.variables;
    v["1.3.6.1.2.1.2.1.0"] = integer(3);
    v["1.3.6.1.2.1.2.2.1.1.1"] = integer(1);
    v["1.3.6.1.2.1.2.2.1.1.5"] = integer(5);
    v["1.3.6.1.2.1.2.2.1.1.7"] = integer(7);
    v["1.3.6.1.2.1.2.2.1.2.1"] = text("Loopback");
    v["1.3.6.1.2.1.2.2.1.2.5"] = text("Fast Ethernet (#2)");
    v["1.3.6.1.2.1.2.2.1.2.7"] = text("1394 Net");
    v["1.3.6.1.2.1.2.2.1.6.1"] = octets({});
    v["1.3.6.1.2.1.2.2.1.6.5"] = octets({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    v["1.3.6.1.2.1.2.2.1.6.7"] = octets({1, 2, 3, 4, 5, 6, 7, 8});
    // In the agent's order this follows the last interface column, so a walk past the third
    // hardware address lands here.
    v["1.3.6.1.2.1.4.1.0"] = integer(2);
    v["1.3.6.1.2.1.4.20.1.1.10.0.0.7"] = ip(10, 0, 0, 7);
    v["1.3.6.1.2.1.4.20.1.1.127.0.0.1"] = ip(127, 0, 0, 1);
    v["1.3.6.1.2.1.4.20.1.1.192.168.1.9"] = ip(192, 168, 1, 9);
    v["1.3.6.1.2.1.4.20.1.2.10.0.0.7"] = integer(5);
    v["1.3.6.1.2.1.4.20.1.2.127.0.0.1"] = integer(1);
    v["1.3.6.1.2.1.4.20.1.2.192.168.1.9"] = integer(5);
    v["1.3.6.1.2.1.4.20.1.3.10.0.0.7"] = ip(255, 0, 0, 0);
    v["1.3.6.1.2.1.4.20.1.3.127.0.0.1"] = ip(255, 0, 0, 0);
    v["1.3.6.1.2.1.4.20.1.3.192.168.1.9"] = ip(255, 255, 255, 0);
    v["1.3.6.1.2.1.4.21.1.1.0.0.0.0"] = ip(0, 0, 0, 0);  // the route table follows
    return agent;
}

// The pointers lead into the list itself, so they must not be used after it is cleared.
std::vector<AdapterEntry*> inOrder(ObjectList<AdapterEntry>& entries)
{
    std::vector<AdapterEntry*> out;
    entries.forEach([&](AdapterEntry& entry) { out.push_back(&entry); });
    return out;
}

}  // namespace

TEST(MibAdapterSource, ListsInterfacesAtTheFrontWithTheirAddressRows)
{
    TableAgent agent = machine();
    MibAdapterSource source(agent);
    ObjectList<AdapterEntry> entries;
    ASSERT_TRUE(source.enumerate(entries));
    const auto list = inOrder(entries);
    ASSERT_EQ(3u, list.size());
    // Reversed: the last interface comes first.
    EXPECT_EQ("1394 Net", list[0]->description.str());
    EXPECT_EQ("Fast Ethernet (#2)", list[1]->description.str());
    EXPECT_EQ("Loopback", list[2]->description.str());
    EXPECT_EQ(list[1]->description, list[1]->connectionName);
    // The index is the position in the interface table and not the interface's own number: the
    // interface numbered 7 is at position 2, and the loopback, numbered 1, at position 0.
    EXPECT_EQ(2u, list[0]->adapterIndex);
    EXPECT_EQ(0u, list[2]->adapterIndex);
    // The card's first address is row 0 of the address table (10.0.0.7), loopback's row 1.
    EXPECT_EQ(0, list[1]->interfaceRow);
    EXPECT_EQ(1, list[2]->interfaceRow);
    EXPECT_EQ(3, list[0]->interfaceRow);  // no address: the count ends with the table
    EXPECT_EQ((std::array<std::uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), list[1]->mac);
    EXPECT_EQ((std::array<std::uint8_t, 6>{}), list[0]->mac);  // 8-byte address
    EXPECT_EQ((std::array<std::uint8_t, 6>{}), list[2]->mac);  // none
    entries.clear();
}

TEST(MibAdapterSource, AnswersOnlyTheFirstAddress)
{
    TableAgent agent = machine();
    MibAdapterSource source(agent);
    ObjectList<AdapterEntry> entries;
    ASSERT_TRUE(source.enumerate(entries));
    const auto list = inOrder(entries);
    String address;
    String mask;
    ASSERT_TRUE(source.getIpv4Address(*list[1], 0, address, mask));
    EXPECT_EQ("10.0.0.7", address.str());
    EXPECT_EQ("255.0.0.0", mask.str());
    EXPECT_FALSE(source.getIpv4Address(*list[1], 1, address, mask));
    ASSERT_TRUE(source.getIpv4Address(*list[2], 0, address, mask));
    EXPECT_EQ("127.0.0.1", address.str());
    // Past the address table the walk ends instead of reading the route table.
    EXPECT_FALSE(source.getIpv4Address(*list[0], 0, address, mask));
    entries.clear();
}

TEST(MibAdapterSource, WalkFailures)
{
    TableAgent agent = machine();
    // The source works on this very agent and not on a copy, which is why the change to failAfter
    // below takes effect.
    MibAdapterSource source(agent);
    MibValue value;
    // Rows count from 0, so row 2 of the numbers 1, 5 and 7 is 7.
    EXPECT_TRUE(source.walkToRow(MibAdapterSource::kInterfaceIndex, 2, value));
    EXPECT_EQ(7, value.number);
    // The fourth step arrives at the first description, which is a valid variable but belongs to
    // the next column.
    EXPECT_FALSE(source.walkToRow(MibAdapterSource::kInterfaceIndex, 3, value));  // leaves the column
    EXPECT_FALSE(source.walkToRow("1.3.6.1.2.1.4.21.1.1", 1, value));            // no such name at the end
    // The requests made so far use up the limit, so the very next one fails.
    agent.failAfter = agent.requests;
    EXPECT_FALSE(source.walkToRow(MibAdapterSource::kInterfaceIndex, 0, value));  // the request fails
}

TEST(MibAdapterSource, NoAgentOrNoCountDeliversNoTable)
{
    TableAgent closed = machine();
    // The variables are all there; only opening the agent fails.
    closed.opens = false;
    ObjectList<AdapterEntry> entries;
    EXPECT_FALSE(MibAdapterSource(closed).enumerate(entries));
    // This agent opens but has no variables, so asking for the number of interfaces finds nothing.
    TableAgent empty;
    EXPECT_FALSE(MibAdapterSource(empty).enumerate(entries));
    EXPECT_TRUE(entries.isEmpty());
}

}  // namespace nivo
