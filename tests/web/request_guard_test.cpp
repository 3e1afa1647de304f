/*
 * Checks what a request must prove before it is served, how listen addresses and tokens are read,
 * and how the command line becomes options. The guard gets the facts of a request, the listen
 * address and the token, and returns 0 to let it pass or 403 to refuse it. The address reader
 * brings different spellings to one written form, and the command line adds stricter rules of its
 * own on top of that reader.
 */
#include "web/request_guard.h"

#include "web/nivo_options.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(RequestGuard, RefusesEveryRequestThatLacksTheHostTheTokenOrForAChangeTheOrigin)
{
    const ListenAddress listen{"127.0.0.1", 8123};
    // Twenty characters. The near misses in the table change the last one, drop it to leave 19, or
    // add one to make 21, so neither a prefix nor a longer text may match.
    const std::string token = "0123456789abcdef0123";
    const std::string host = "127.0.0.1:8123";
    const std::string origin = "http://127.0.0.1:8123";
    // The facts stand in this order: whether the request is a change, Host, Authorization, the
    // query's token, Origin, Referer. An Authorization header decides alone when present, so a
    // good query token does not rescue a bad one. In the same way Referer counts only when Origin
    // is absent: an Origin of null is refused beside a good Referer. A Referer must match the
    // whole origin, not merely begin with its characters.
    const struct {
        const char* what;
        RequestFacts request;
        int status;
    } cases[] = {
        {"query token", {false, host, "", token, "", ""}, 0},
        {"bearer token", {false, host, "Bearer " + token, "", "", ""}, 0},
        {"no token", {false, host, "", "", "", ""}, 403},
        {"wrong token", {false, host, "", "0123456789abcdef0124", "", ""}, 403},
        {"token prefix", {false, host, "", token.substr(0, 19), "", ""}, 403},
        {"token longer", {false, host, "", token + "0", "", ""}, 403},
        {"other scheme", {false, host, "Basic " + token, "", "", ""}, 403},
        {"a wrong bearer is not saved by the query", {false, host, "Bearer x", token, "", ""}, 403},
        {"rebound name", {false, "attacker.example:8123", "", token, "", ""}, 403},
        {"localhost name", {false, "localhost:8123", "", token, "", ""}, 403},
        {"address spelt otherwise", {false, "127.000.000.001:8123", "", token, "", ""}, 0},
        {"address mapped into IPv6", {false, "[::ffff:127.0.0.1]:8123", "", token, "", ""}, 0},
        {"bearer in lower case", {false, host, "bearer " + token, "", "", ""}, 0},
        {"other address", {false, "127.0.0.2:8123", "", token, "", ""}, 403},
        {"host without port", {false, "127.0.0.1", "", token, "", ""}, 403},
        {"other port", {false, "127.0.0.1:8124", "", token, "", ""}, 403},
        {"no host", {false, "", "", token, "", ""}, 403},
        {"post same origin", {true, host, "Bearer " + token, "", origin, ""}, 0},
        {"post form, referer", {true, host, "", token, "", origin + "/config?token=x"}, 0},
        {"post other origin", {true, host, "Bearer " + token, "", "http://attacker.example", ""}, 403},
        {"post origin with other port",
         {true, host, "Bearer " + token, "", "http://127.0.0.1:8124", ""},
         403},
        {"post null origin", {true, host, "Bearer " + token, "", "null", origin + "/"}, 403},
        {"post referer prefix trick",
         {true, host, "Bearer " + token, "", "", origin + ".attacker.example/"},
         403},
        {"post neither", {true, host, "Bearer " + token, "", "", ""}, 403},
        {"post no token", {true, host, "", "", origin, ""}, 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalStatus(c.request, listen, token), c.status) << c.what;
}

TEST(RequestGuard, ReadsListenAddressesAndTokens)
{
    // The authority is the shortened form: leading zeros go, letters become lower case and the
    // longest run of zero groups becomes a double colon. Of two equal runs the first is cut; in
    // the groups 1 0 0 2 0 0 0 3 the later run of three is. An IPv4 loopback mapped into IPv6
    // still counts as loopback and is written in hex, where 127 and 0 make 7f00.
    const struct {
        const char* text;
        bool valid;
        const char* authority;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1:8080", true},
        {"0.0.0.0:0", true, "0.0.0.0:0", false},
        {"[::1]:9000", true, "[::1]:9000", true},
        {"[0:0:0:0:0:0:0:1]:9000", true, "[::1]:9000", true},
        {"[0000::0001]:9000", true, "[::1]:9000", true},
        {"127.000.000.001:80", true, "127.0.0.1:80", true},
        {"127.1.2.3:80", true, "127.1.2.3:80", true},
        {"[::ffff:127.0.0.1]:80", true, "[::ffff:7f00:1]:80", true},
        {"[::0]:1", true, "[::]:1", false},
        {"[2001:DB8:0:0:1:0:0:1]:1", true, "[2001:db8::1:0:0:1]:1", false},
        {"[1:0:0:2:0:0:0:3]:1", true, "[1:0:0:2::3]:1", false},
        {"192.168.1.5:65535", true, "192.168.1.5:65535", false},
        {"010.0.0.1:80", false, "", false}, // octal elsewhere
        {"127.0.0.256:80", false, "", false},
        {"127.0.0:80", false, "", false},
        {"127.0.0.1.5:80", false, "", false},
        {"[::1::]:80", false, "", false},
        {"[1:2:3:4:5:6:7:8:9]:80", false, "", false},
        {"[1:2:3:4:5:6:7:]:80", false, "", false},
        {"[12345::1]:80", false, "", false},
        {"[127.0.0.1]:80", false, "", false},
        {"::1:9000", false, "", false},
        {"localhost:8080", false, "", false},
        {"127.0.0.1", false, "", false},
        {"127.0.0.1:", false, "", false},
        {"127.0.0.1:65536", false, "", false},
        {"127.0.0.1:80a", false, "", false},
        {":8080", false, "", false},
    };
    for (const auto& c : cases) {
        ListenAddress address;
        // Fatal on a mismatch, because the checks below read the parsed address. For a refused
        // text nothing is expected of its content.
        ASSERT_EQ(parseListenAddress(c.text, address), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(address.authority(), c.authority) << c.text;
            EXPECT_EQ(address.isLoopback(), c.loopback) << c.text;
        }
    }

    EXPECT_TRUE(isUsableToken(randomToken()));
    EXPECT_NE(randomToken(), randomToken());
    EXPECT_FALSE(isUsableToken("short"));
    // The token travels in query strings and in the attributes of pages, where an ampersand would
    // begin another parameter and a quote would end the attribute.
    EXPECT_FALSE(isUsableToken("0123456789abcdef&x=1"));
    EXPECT_FALSE(isUsableToken("0123456789abcdef\"><script>"));
}

TEST(NivoOptions, ReadsTheCommandLine)
{
    NivoOptions options;
    std::string error;
    // A repeated --expand adds to the list in the order given instead of replacing the earlier
    // name.
    ASSERT_TRUE(parseNivoOptions({"--listen", "127.0.0.1:9001", "--expand", "veth0", "--expand", "all",
                                  "--process-names", "off", "--no-browser", "--config", "/tmp/c",
                                  "--token-file", "/tmp/t"},
                                 options, error))
        << error;
    EXPECT_EQ(options.listen.authority(), "127.0.0.1:9001");
    EXPECT_TRUE(options.listenGiven);
    EXPECT_EQ(options.expand, (std::vector<std::string>{"veth0", "all"}));
    EXPECT_EQ(options.processNames, false);
    EXPECT_FALSE(options.openBrowser);
    EXPECT_EQ(options.configDir, "/tmp/c");
    EXPECT_EQ(options.tokenFile, "/tmp/t");

    // The address that means every interface is refused in each spelling, although
    // parseListenAddress itself accepts it; the check therefore has to look at the parsed address
    // and not at the text. The other rows are a missing value, a value that cannot be read, an
    // unknown option and an empty name.
    const std::vector<std::string> wrong[] = {
        {"--listen"},
        {"--listen", "nowhere"},
        {"--listen", "0.0.0.0:8080"},
        {"--listen", "[::]:8080"},
        {"--listen", "[::0]:8080"},
        {"--listen", "[0:0:0:0:0:0:0:0]:8080"},
        {"--listen", "000.000.000.000:8080"},
        {"--listen", "[::ffff:0.0.0.0]:8080"},
        {"--process-names", "maybe"},
        {"--verbose"},
        {"--expand", ""},
    };
    for (const auto& arguments : wrong) {
        NivoOptions ignored;
        EXPECT_FALSE(parseNivoOptions(arguments, ignored, error)) << arguments[0];
    }
    // An empty command line is valid. listenGiven tells the default address from the same address
    // typed by the user.
    NivoOptions defaults;
    ASSERT_TRUE(parseNivoOptions({}, defaults, error));
    EXPECT_EQ(defaults.listen.authority(), "127.0.0.1:" + std::to_string(kDefaultWebPort));
    EXPECT_FALSE(defaults.listenGiven);
}

} // namespace nivo
