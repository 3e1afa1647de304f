/*
 * Feeds whole strings to the request parser and checks the outcome, the decoded request and the
 * head written for an answer; no socket is involved. On Complete the parser has filled the request
 * and set how many bytes it used, and the caller skips that many to reach the next request of the
 * same connection. One table covers the outcomes, then a buffer holding two requests covers
 * decoding and the hand-over from one to the next.
 */
#include "web/http_message.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

TEST(HttpMessage, ReadsWhatABrowserSendsAndRefusesTheRest)
{
    // The filler alone is as long as a head may be, so the request line and the header name in
    // front of it push the head over the limit, whether or not its blank line has come.
    const std::string big(kMaxRequestHead, 'a');
    const struct {
        const char* what;
        std::string bytes;
        RequestParse outcome;
    } cases[] = {
        {"get", "GET /a%20b?x=1+2&y=%41 HTTP/1.1\r\nHost: h\r\n\r\n", RequestParse::Complete},
        {"head not ended", "GET / HTTP/1.1\r\nHost: h\r\n", RequestParse::Incomplete},
        {"body not all there", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", RequestParse::Incomplete},
        {"no target", "NONSENSE\r\n\r\n", RequestParse::Malformed},
        {"target not a path", "GET http://h/ HTTP/1.1\r\n\r\n", RequestParse::Malformed},
        {"other protocol", "GET / HTTP/2.0\r\n\r\n", RequestParse::Malformed},
        {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", RequestParse::Malformed},
        {"continued header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", RequestParse::Malformed},
        {"broken escape", "GET /%4 HTTP/1.1\r\n\r\n", RequestParse::Malformed},
        {"broken escape in query", "GET /?a=%zz HTTP/1.1\r\n\r\n", RequestParse::Malformed},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", RequestParse::Malformed},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         RequestParse::Malformed},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", RequestParse::TooLarge},
        {"head too large, ended", "GET / HTTP/1.1\r\nA: " + big + "\r\n\r\n", RequestParse::TooLarge},
        {"head too large, still coming", "GET / HTTP/1.1\r\nA: " + big, RequestParse::TooLarge},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         RequestParse::NotImplemented},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so that nothing one parse leaves behind can reach the next.
        IncomingRequest request;
        std::size_t consumed = 0;
        EXPECT_EQ(parseHttpRequest(c.bytes, request, consumed), c.outcome) << c.what;
    }
}

TEST(HttpMessage, DecodesPathParametersAndFormAndTakesOneRequestAtATime)
{
    // The body has the 27 bytes it declares: 14 for alternative=on, 1 for the ampersand and 12 for
    // the name field. Escapes are decoded after the fields are split, so %26 stays inside its
    // value as an ampersand, while a bare plus becomes a space and %2B a plus.
    const std::string first = "POST /config%2Foptions?token=t%2Bu&x=1+2 HTTP/1.1\r\n"
                              "host: 127.0.0.1:80\r\n"
                              "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                              "Content-Length: 27\r\n\r\n"
                              "alternative=on&name=a%26b+c";
    const std::string second = "GET / HTTP/1.0\r\n\r\n";
    IncomingRequest request;
    std::size_t consumed = 0;
    ASSERT_EQ(parseHttpRequest(first + second, request, consumed), RequestParse::Complete);
    // The count takes in the body but stops before the second request.
    EXPECT_EQ(consumed, first.size());
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/config/options");
    EXPECT_EQ(request.header("Host"), "127.0.0.1:80") << "header names in any case";
    EXPECT_EQ(request.param("token"), "t+u");
    EXPECT_EQ(request.param("x"), "1 2");
    EXPECT_EQ(request.param("alternative"), "on") << "form fields join the query's";
    EXPECT_EQ(request.param("name"), "a&b c");
    EXPECT_EQ(request.param("missing"), "");
    EXPECT_TRUE(request.keepAlive);

    // The offset is taken from consumed before the call overwrites it. The request is reused with
    // keepAlive still true, so the false below must come from this parse.
    ASSERT_EQ(parseHttpRequest(std::string_view(first + second).substr(consumed), request, consumed),
              RequestParse::Complete);
    EXPECT_FALSE(request.keepAlive) << "HTTP/1.0 closes unless asked otherwise";
    // The capital C shows that the value of Connection is compared without regard to case.
    ASSERT_EQ(parseHttpRequest("GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", request, consumed),
              RequestParse::Complete);
    EXPECT_FALSE(request.keepAlive);
}

TEST(HttpMessage, WritesTheHeadOfAnAnswer)
{
    EXPECT_EQ(responseHead(404, {{"Content-Length", "0"}, {"Connection", "close"}}),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

} // namespace nivo
