#pragma once
// The HTTP/1.1 the web panel speaks, without sockets: reading one request out of the bytes a connection
// has received so far, and writing the head of an answer. Only what a browser on this machine sends to
// the panel is taken; anything else is refused with a status, never guessed at.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivo {

inline constexpr std::size_t kMaxRequestHead = std::size_t{16} * 1024; // request line and headers
inline constexpr std::size_t kMaxRequestBody = std::size_t{64} * 1024; // the panel's forms are a few bytes

struct IncomingRequest {
    std::string method;
    std::string path; // decoded, without the query
    std::vector<std::pair<std::string, std::string>> headers;
    // Query parameters, then those of a form body, decoded.
    std::vector<std::pair<std::string, std::string>> params;
    bool keepAlive = true;

    // The first value of a header (name in any case) or parameter; empty when there is none.
    std::string header(std::string_view name) const;
    std::string param(std::string_view name) const;
};

enum class RequestParse {
    Complete, // a whole request; `consumed` bytes of the input were its own
    Incomplete,
    Malformed,     // 400
    TooLarge,      // 413 (head or body over its limit)
    NotImplemented // 501: a body in a transfer coding
};

// Reads the first request of `bytes`.
RequestParse parseHttpRequest(std::string_view bytes, IncomingRequest& request, std::size_t& consumed);

// "a%20b+c" -> "a b c"; false on a broken escape. `plusIsSpace` for query and form text.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string& decoded);

// "name=value&..." decoded and added to `params`; false when an escape is broken.
bool parseUrlEncoded(std::string_view text, std::vector<std::pair<std::string, std::string>>& params);

// "Bad Request" for 400, and so on; "Status" for one this server never sends.
const char* statusReason(int status);

// The status line and headers of an answer, through the empty line. Without a Content-Length the
// body runs until the connection closes.
std::string responseHead(int status, const std::vector<std::pair<std::string, std::string>>& headers);

} // namespace nivo
