/*
 * Turns received bytes into an IncomingRequest and builds the text of a response head.
 * parseHttpRequest finds the end of the head, then has the request line, the headers and the body
 * length read in that order, each step stopping the parse on bad input. Nothing is remembered
 * between calls: after Incomplete, the caller passes the same bytes again with more appended.
 * Query and form parameters go through one decoder into one list, and header lookup ignores case
 * while parameter lookup does not.
 */
#include "web/http_message.h"

#include "base/text_format.h"

#include <algorithm>
#include <cctype>

namespace nivo {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Equal lengths are needed before the loop, which indexes both views with one counter.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view word)
{
    // Adding on the left instead of subtracting on the right avoids an unsigned wrap when the word
    // is longer than the text; the loop then runs zero times.
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (equalsIgnoringCase(text.substr(at, word.size()), word))
            return true;
    }
    return false;
}

// A header name or method: letters, digits and the few marks a token may hold.
bool isToken(std::string_view text)
{
    // The cast matters: isalnum is undefined for negative values, which bytes from 0x80 up become
    // where char is signed.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string firstValue(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name,
                       bool ignoreCase)
{
    // The first match wins, so a query parameter hides a form field of the same name. A missing
    // entry and an empty value look the same to the caller.
    for (const auto& [key, value] : pairs) {
        if (ignoreCase ? equalsIgnoringCase(key, name) : key == name)
            return value;
    }
    return {};
}

// "GET /path?query HTTP/1.1"
bool parseRequestLine(std::string_view line, IncomingRequest& request)
{
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // Two separate spaces are required. In "GET /a?b=1 HTTP/1.1" they are at 3 and 10, which
    // leaves "/a?b=1" as the target; extra spaces would land inside the target and are refused
    // below.
    if (first == std::string_view::npos || first == last)
        return false;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!isToken(method) || target.empty() || target.front() != '/' ||
        target.find_first_of(" \t") != std::string_view::npos)
        return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    request.method = std::string(method);
    request.keepAlive = version == "HTTP/1.1";
    // The split comes before decoding, so an escaped %3F stays part of the path. Plus signs also
    // stay as they are in the path, but become spaces in the query.
    const std::size_t question = target.find('?');
    if (!percentDecode(target.substr(0, question), false, request.path))
        return false;
    return question == std::string_view::npos || parseUrlEncoded(target.substr(question + 1), request.params);
}

bool parseHeaderLines(std::string_view lines, IncomingRequest& request)
{
    while (!lines.empty()) {
        const std::size_t end = lines.find(kLineEnd);
        const std::string_view line = lines.substr(0, end);
        // The caller cuts the head before its closing empty line, so the last header has no line
        // end and must finish the loop here.
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + kLineEnd.size());
        const std::size_t colon = line.find(':');
        // A continued line (leading white space) is obsolete and ambiguous: refused, as is a bare name.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return false;
        request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    return true;
}

// The body's length from the headers: -1 when it is malformed, -2 when over the limit.
long long bodyLength(const IncomingRequest& request)
{
    long long length = -3; // none seen yet
    for (const auto& [name, value] : request.headers) {
        if (!equalsIgnoringCase(name, "Content-Length"))
            continue;
        // Eighteen digits fit in a long long, so stoll below cannot throw. Signs, inner spaces and
        // comma lists fail the digit test.
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        const long long given = std::stoll(value);
        // Repeated headers pass only when they agree: 5 and 5 give 5, while 5 and 6 are malformed,
        // since the end of the body would be ambiguous.
        if (length != -3 && given != length)
            return -1;
        length = given;
    }
    if (length == -3)
        return 0;
    return length > static_cast<long long>(kMaxRequestBody) ? -2 : length;
}

} // namespace

std::string IncomingRequest::header(std::string_view name) const
{
    return firstValue(headers, name, true);
}

std::string IncomingRequest::param(std::string_view name) const
{
    return firstValue(params, name, false);
}

bool percentDecode(std::string_view text, bool plusIsSpace, std::string& decoded)
{
    decoded.clear();
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both hex digits must lie inside the text: at i = 0, "%4" has size 2 and fails, while
            // "%41" has size 3 and decodes to 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size())
                return false;
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(plusIsSpace && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return true;
}

bool parseUrlEncoded(std::string_view text, std::vector<std::pair<std::string, std::string>>& params)
{
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing ampersand, are skipped rather than
        // stored.
        if (pair.empty())
            continue;
        // Only the first equals sign separates, so "a=b=c" gives the value "b=c", and "a" alone
        // gives an empty value. Splitting before decoding lets escaped separators appear inside
        // names and values.
        const std::size_t equals = pair.find('=');
        std::string name;
        std::string value;
        if (!percentDecode(pair.substr(0, equals), true, name) ||
            (equals != std::string_view::npos && !percentDecode(pair.substr(equals + 1), true, value)))
            return false;
        params.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

RequestParse parseHttpRequest(std::string_view bytes, IncomingRequest& request, std::size_t& consumed)
{
    const std::size_t headEnd = bytes.find(kHeadEnd);
    // Without this limit, a head that never ends would keep the caller collecting bytes.
    if (headEnd == std::string_view::npos)
        return bytes.size() > kMaxRequestHead ? RequestParse::TooLarge : RequestParse::Incomplete;
    if (headEnd + kHeadEnd.size() > kMaxRequestHead)
        return RequestParse::TooLarge;

    // Starts from an empty request, because the header and parameter parsers append and an earlier
    // incomplete attempt may have filled it.
    request = IncomingRequest{};
    const std::string_view head = bytes.substr(0, headEnd);
    const std::size_t lineEnd = head.find(kLineEnd);
    if (!parseRequestLine(head.substr(0, lineEnd), request) ||
        (lineEnd != std::string_view::npos && !parseHeaderLines(head.substr(lineEnd + 2), request)))
        return RequestParse::Malformed;
    // Tested before the length is used, since a transfer coding marks the end of the body in its
    // own way and Content-Length could not be relied on to find it.
    if (!request.header("Transfer-Encoding").empty())
        return RequestParse::NotImplemented;
    const long long length = bodyLength(request);
    if (length == -1)
        return RequestParse::Malformed;
    if (length == -2)
        return RequestParse::TooLarge;

    const std::size_t bodyStart = headEnd + kHeadEnd.size();
    // The difference cannot wrap, because the end of the head was found inside bytes.
    if (bytes.size() - bodyStart < static_cast<std::size_t>(length))
        return RequestParse::Incomplete;
    // Overrides the default taken from the HTTP version; when both words are present, "close"
    // wins.
    const std::string connection = request.header("Connection");
    if (containsIgnoringCase(connection, "close"))
        request.keepAlive = false;
    else if (containsIgnoringCase(connection, "keep-alive"))
        request.keepAlive = true;
    const std::string_view body = bytes.substr(bodyStart, static_cast<std::size_t>(length));
    const std::string type = request.header("Content-Type");
    if (containsIgnoringCase(type, "application/x-www-form-urlencoded") &&
        !parseUrlEncoded(body, request.params))
        return RequestParse::Malformed;
    // Set only on Complete. Bytes after this point belong to the next request on the connection,
    // so the caller must drop exactly this many before parsing again.
    consumed = bodyStart + static_cast<std::size_t>(length);
    return RequestParse::Complete;
}

const char* statusReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string responseHead(int status, const std::vector<std::pair<std::string, std::string>>& headers)
{
    // Names and values are written unescaped, so they must not contain line breaks.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusReason(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head.append(name).append(": ").append(value).append("\r\n");
    head += "\r\n";
    return head;
}

} // namespace nivo
