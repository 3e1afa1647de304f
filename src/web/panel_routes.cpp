/*
 * Turns a parsed request into an answer: a status, headers, and either a body or an event stream.
 * answer() first runs refusal(), which looks at the head alone and can also be called on its own;
 * it then decodes the parameters and walks the route table that the constructor filled. The
 * matching handler writes into the WebAnswer, which starts as 200, or calls refuse() to turn it
 * into an error. The listen address must be set before requests are checked, since the host and
 * origin tests compare against it.
 */
#include "web/panel_routes.h"

#include "panel/panel_resources.h"
#include "web/json_text.h"
#include "web/metrics_text.h"
#include "web/panel_pages.h"
#include "web/web_panel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace nivo {

namespace {

// Statuses handed to refuse(). Each has its text in reasonText(); a new one without a case there
// is answered with "Refused".
constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kContentTooLarge = 413;
constexpr int kNotImplemented = 501;
constexpr int kUnavailable = 503;

// `name` is what a request gives after /res/. `type` is the file's extension and also decides the
// Content-Type.
struct Picture {
    const char* name;
    const char* type;
};
// The size must equal the number of rows: a missing row would leave an entry with a null name,
// which findPicture() would then compare against.
constexpr std::array<Picture, 12> kPictures{{
    {"IDR_OBJECT", "jpg"},
    {"IDR_OBJECT_ALT", "jpg"},
    {"IDR_ITEM", "jpg"},
    {"IDR_ITEM_ALT", "jpg"},
    {"IDR_ADAPTER", "gif"},
    {"IDR_ADAPTER_EXPANDED", "gif"},
    {"IDR_CPU", "gif"},
    {"IDR_DISK", "gif"},
    {"IDR_UP_DOWN", "gif"},
    {"IDR_UP_DOWN_EMPTY", "gif"},
    {"IDR_MOVE", "gif"},
    {"IDR_CLOSE", "gif"},
}};

// Matches the whole name in exact case and without extension: "IDR_CPU" is found, "IDR_CPU.gif" is
// not. The result points into the constant table and stays valid.
const Picture* findPicture(std::string_view name)
{
    for (const Picture& picture : kPictures) {
        if (name == picture.name)
            return &picture;
    }
    return nullptr;
}

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts are needed because std::tolower is undefined for negative values.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns the first match but counts all of them, so that malformedStatus() can refuse a repeated
// header. The pointer leads into `headers` and is valid only while these stay unchanged.
const std::string* findHeader(const WebFields& headers, std::string_view name, std::size_t* count = nullptr)
{
    const std::string* first = nullptr;
    std::size_t found = 0;
    for (const auto& [key, value] : headers) {
        if (!equalsNoCase(key, name))
            continue;
        ++found;
        if (!first)
            first = &value;
    }
    if (count)
        *count = found;
    return first;
}

// A missing header and an empty one both come back as an empty string.
std::string headerValue(const WebFields& headers, std::string_view name)
{
    const std::string* value = findHeader(headers, name);
    return value ? *value : std::string();
}

// A value holds no control character but the tab: a bare CR or LF, or a NUL, would be read one way
// here and another way by whatever else reads the same bytes.
bool isCleanValue(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative,
        // hence below 0x20, and refuse them.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool isTokenText(std::string_view text)
{
    constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
    // std::all_of is true for an empty range, so emptiness needs its own test.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kPunctuation.find(c) != std::string_view::npos;
    });
}

// 0 when the head follows the rules this server needs, else the status of its refusal.
int malformedStatus(const WebRequest& request)
{
    if (!isTokenText(request.method))
        return kBadRequest;
    for (const auto& [name, value] : request.headers) {
        if (!isTokenText(name) || !isCleanValue(value))
            return kBadRequest;
    }
    // A request without Host is refused just like one with several.
    std::size_t hosts = 0;
    findHeader(request.headers, "Host", &hosts);
    if (hosts != 1)
        return kBadRequest; // two could be read differently by two readers
    std::size_t lengths = 0;
    const std::string* length = findHeader(request.headers, "Content-Length", &lengths);
    std::size_t codings = 0;
    findHeader(request.headers, "Transfer-Encoding", &codings);
    // One coding and no Content-Length gives 501, a form of body this server does not take. Two
    // codings, or a coding beside a length, give 400, since the end of the body would then be in
    // doubt.
    if (codings > 0 || request.chunked)
        return codings > 1 || lengths > 0 ? kBadRequest : kNotImplemented; // the panel's forms have a length
    if (lengths > 1)
        return kBadRequest;
    if (length) {
        // Eighteen digits always fit into 64 bits, so strtoull below cannot overflow. Signs and
        // spaces, which it would accept, are refused here.
        if (length->empty() || length->size() > 18 ||
            length->find_first_not_of("0123456789") != std::string::npos)
            return kBadRequest;
        // A length of 8192 still passes; 8193 is too large.
        if (std::strtoull(length->c_str(), nullptr, 10) > kMaxRequestBody)
            return kContentTooLarge;
    }
    return 0;
}

// A whole decimal number in the range of a 32-bit signed integer.
bool parseNumber(const std::string& text, std::int32_t& value)
{
    // Ten digits are enough for 2147483647, and the largest ten-digit number still fits a long
    // long, so the range test below sees the true value: 2147483648 is parsed, then refused. No
    // sign is accepted, so the result is never negative; on failure `value` keeps what it had.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (number > 0x7FFFFFFF)
        return false;
    value = static_cast<std::int32_t>(number);
    return true;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* reasonText(int status)
{
    switch (status) {
    case kBadRequest:
        return "Bad request\n";
    case kForbidden:
        return "Forbidden\n";
    case kNotFound:
        return "Not found\n";
    case kMethodNotAllowed:
        return "Method not allowed\n";
    case kContentTooLarge:
        return "Content too large\n";
    case kNotImplemented:
        return "Not implemented\n";
    case kUnavailable:
        return "Unavailable\n";
    default:
        return "Refused\n";
    }
}

} // namespace

// Replacing keeps one entry per name, so refuse() after setContent() leaves a single Content-Type.
// Names are compared in exact case here, so callers must spell a header the same way each time.
void WebAnswer::setHeader(const std::string& name, std::string value)
{
    for (auto& [key, existing] : headers) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(name, std::move(value));
}

void WebAnswer::setContent(std::string bytes, const std::string& type)
{
    body = std::move(bytes);
    setHeader("Content-Type", type);
}

// Drops any stream, so that a refusal goes out with a body. Headers set earlier stay, except
// Content-Type, which is replaced.
void WebAnswer::refuse(int code)
{
    status = code;
    stream.reset();
    setContent(reasonText(code), "text/plain; charset=utf-8");
}

// Since answer() adds the form's fields after those of the query, a query parameter hides a form
// field of the same name.
std::string RouteRequest::param(std::string_view name) const
{
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return {};
}

// The lookup keeps a reference, so `files` must outlive it and the PanelRoutes that holds it.
PictureLookup picturesIn(const PanelResources& files)
{
    return [&files](const std::string& fileName, std::string& bytes) {
        return files.read("pictures/" + fileName, bytes);
    };
}

bool PanelRoutes::Route::matches(std::string_view requested) const
{
    // The size test keeps "/" out of the prefix rule, or it would match every path. "/res/"
    // matches "/res/IDR_CPU" but not "/res/" itself, so the handler has at least one character to
    // work with.
    if (path.size() > 1 && path.back() == '/')
        return requested.substr(0, path.size()) == path && requested.size() > path.size();
    return requested == path;
}

// Many of the handlers added here capture `this`. The object must therefore stay where it is:
// handlers in a copy would still call into the first one.
PanelRoutes::PanelRoutes(WebPanel& panel, std::string token, PictureLookup pictures)
    : panel_(panel), token_(std::move(token)), pictures_(std::move(pictures))
{
    addPanelRoutes();
}

void PanelRoutes::addPanelRoutes()
{
    // Being constexpr, this can be used inside the lambdas without a capture.
    constexpr const char* kHtml = "text/html; charset=utf-8";
    get("/", [this](const RouteRequest&, WebAnswer& answer) {
        answer.setContent(panelShellPage(token_, panel_.document().currentPage()), kHtml);
    });
    get("/panel.js", [](const RouteRequest&, WebAnswer& answer) {
        answer.setContent(panelScript(), "text/javascript; charset=utf-8");
    });
    get("/events", [this](const RouteRequest&, WebAnswer& answer) {
        // openPage() may give no stream. The 503 then reaches the script as an error event, and it
        // tries again later.
        answer.stream = panel_.document().openPage();
        if (!answer.stream)
            answer.refuse(kUnavailable);
        else
            answer.setHeader("Content-Type", "text/event-stream");
    });
    get("/res/", [this](const RouteRequest& request, WebAnswer& answer) {
        // Five is the length of "/res/".
        answerPicture(request.path.substr(5), answer);
    });
    get("/metrics", [this](const RouteRequest&, WebAnswer& answer) {
        answer.setContent(
            metricsText(panel_.totals().adapters(), panel_.totals().items(), readMeters(panel_.model())),
            "text/plain; version=0.0.4; charset=utf-8");
    });
    get("/config", [this](const RouteRequest&, WebAnswer& answer) {
        // Names and flags are read afresh for each request, so the page shown after a redirect
        // reflects the change just made.
        answer.setContent(configPage(token_, panel_.hiddenNames(), panel_.flags()), kHtml);
    });
    post("/external/Expand", [this](const RouteRequest& request, WebAnswer& answer) {
        std::int32_t number = 0;
        if (!parseNumber(request.param("n"), number))
            return answer.refuse(kBadRequest);
        panel_.expand(number);
        answer.setContent("{}", "application/json");
    });
    // The first of two steps: the answer carries a name and a question, and the script posts to
    // /hide only when the name is not empty and the user agrees.
    post("/external/Hide", [this](const RouteRequest& request, WebAnswer& answer) {
        std::int32_t number = 0;
        if (!parseNumber(request.param("c"), number))
            return answer.refuse(kBadRequest);
        // The cast loses nothing, as parseNumber() yields no negative number.
        const WebPanel::HideQuestion question =
            panel_.hideQuestion(static_cast<std::uint32_t>(number), request.param("name"));
        // No quotes are written around the values here; jsonString() has to supply them.
        answer.setContent("{\"name\":" + jsonString(question.name.str()) +
                              ",\"question\":" + jsonString(question.question.str()) + "}",
                          "application/json");
    });
    post("/hide", [this](const RouteRequest& request, WebAnswer& answer) {
        const std::string name = request.param("name");
        if (name.empty())
            return answer.refuse(kBadRequest);
        panel_.hide(String(name.c_str()));
        answer.setContent("{}", "application/json");
    });
    post("/config/unhide", [this](const RouteRequest& request, WebAnswer& answer) {
        const std::string name = request.param("name");
        if (name.empty())
            return answer.refuse(kBadRequest);
        panel_.unhide(String(name.c_str()));
        redirectToConfig(answer);
    });
    // The options are rebuilt from zero, because an unchecked box sends nothing and its absence is
    // the only sign of "off". A form with just alternative=on gives kAlternativeStyle together
    // with kNoProcessNames, the last because the box for process names was not checked.
    post("/config/options", [this](const RouteRequest& request, WebAnswer& answer) {
        std::uint32_t bits = 0;
        if (request.param("alternative") == "on")
            bits |= option_flag::kAlternativeStyle;
        if (request.param("internet") == "on")
            bits |= option_flag::kShowInternetAddress;
        if (request.param("processNames") != "on")
            bits |= option_flag::kNoProcessNames;
        panel_.setOptions(bits);
        redirectToConfig(answer);
    });
}

void PanelRoutes::answerPicture(const std::string& name, WebAnswer& answer) const
{
    const Picture* picture = findPicture(name);
    std::string bytes;
    // The order matters: an unknown name has no Picture to read from, and calling an empty
    // std::function throws. The file name is built from the table's own texts, such as
    // "IDR_CPU.gif", and not from the request.
    if (!picture || !pictures_ || !pictures_(std::string(picture->name) + "." + picture->type, bytes))
        return answer.refuse(kNotFound);
    answer.setHeader("Cache-Control", "private, max-age=86400"); // the same bytes all run long
    // The extension is "jpg" but the media type is image/jpeg, so the type cannot simply be
    // appended.
    answer.setContent(std::move(bytes), std::string("image/") + (picture->type[0] == 'j' ? "jpeg" : "gif"));
}

// A 303 makes the browser fetch the page with GET, so reloading it does not post the form again.
void PanelRoutes::redirectToConfig(WebAnswer& answer) const
{
    answer.status = 303;
    answer.setHeader("Location", "/config?token=" + token_);
}

// The path and query of an origin-form target ("/p?q") or of an absolute-form one naming this server.
bool PanelRoutes::readTarget(std::string_view target, RouteRequest& route) const
{
    constexpr std::string_view kScheme = "http://";
    if (target.size() > kScheme.size() && equalsNoCase(target.substr(0, kScheme.size()), kScheme)) {
        target.remove_prefix(kScheme.size());
        const std::size_t slash = target.find('/');
        const std::string_view authority = target.substr(0, slash);
        if (slash == std::string_view::npos || !authorityNames(authority, listen_))
            return false;
        target.remove_prefix(slash);
    }
    if (target.empty() || target.front() != '/')
        return false;
    // The query is split off before decoding, so a "%3F" in the path stays part of the path. A
    // plus sign is left alone in the path but means a space in the query.
    const std::size_t question = target.find('?');
    return percentDecode(target.substr(0, question), false, route.path) &&
           (question == std::string_view::npos || parseUrlEncoded(target.substr(question + 1), route.params));
}

// Checks in order of dependence: the head's form, then the target, then the guard, which needs the
// token taken from the decoded query.
std::optional<WebAnswer> PanelRoutes::refusal(const WebRequest& request) const
{
    WebAnswer answer;
    if (const int status = malformedStatus(request)) {
        answer.refuse(status);
        return answer;
    }
    RouteRequest route;
    const std::string_view target = request.target;
    // Anything not starting with a slash counts as absolute and gets 403 when it cannot be read;
    // an empty target or a broken escape after a leading slash gets 400.
    const bool absolute = !target.empty() && target.front() != '/';
    if (!readTarget(target, route)) {
        answer.refuse(absolute ? kForbidden : kBadRequest);
        return answer;
    }
    RequestFacts facts;
    // Every method but GET and HEAD, unknown ones included, counts as changing state and so has to
    // show its origin.
    facts.changesState = request.method != "GET" && request.method != "HEAD";
    // An absolute target names the server itself; it was checked above and stands for the Host header.
    facts.host = absolute ? listen_.authority() : headerValue(request.headers, "Host");
    facts.authorization = headerValue(request.headers, "Authorization");
    facts.queryToken = route.param("token");
    facts.origin = headerValue(request.headers, "Origin");
    facts.referer = headerValue(request.headers, "Referer");
    if (const int status = refusalStatus(facts, listen_, token_)) {
        answer.refuse(status);
        return answer;
    }
    return std::nullopt;
}

WebAnswer PanelRoutes::answer(const WebRequest& request) const
{
    if (std::optional<WebAnswer> refused = refusal(request))
        return std::move(*refused);
    WebAnswer answer;
    // Set only after refusal() has let the request through; a later 400, 404 or 405 keeps it.
    answer.authorized = true;
    RouteRequest route;
    // The result can be ignored: refusal() has already read this same target successfully.
    readTarget(request.target, route);
    if (request.method == "POST" && !parseUrlEncoded(request.body, route.params)) {
        answer.refuse(kBadRequest);
        return answer;
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    std::string allowed;
    // A path match with the wrong method does not end the search, since the same path may be
    // registered for the other method further on. What remains in `allowed` tells a 405 from a
    // 404.
    for (const Route& candidate : routes_) {
        if (!candidate.matches(route.path))
            continue;
        if (candidate.post ? request.method == "POST" : get) {
            candidate.handler(route, answer);
            return answer;
        }
        allowed = candidate.post ? "POST" : "GET, HEAD";
    }
    answer.refuse(allowed.empty() ? kNotFound : kMethodNotAllowed);
    if (!allowed.empty())
        answer.setHeader("Allow", allowed);
    return answer;
}

// Decodes once only: "%2541" becomes "%41", not "A". On failure `decoded` holds the part read so
// far.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string& decoded)
{
    decoded.clear();
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Two characters must follow the percent sign: "%4" fails here, while "%41" gives 4 *
            // 16 + 1 = 65, the letter A.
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

// Splits at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays part of its name or
// value. Pairs read before a broken one remain in `params`.
bool parseUrlEncoded(std::string_view text, WebFields& params)
{
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Skips the empty pair in "a=1&&b=2".
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        std::string name;
        std::string value;
        // A pair without "=" is kept with an empty value.
        if (!percentDecode(pair.substr(0, equals), true, name) ||
            (equals != std::string_view::npos && !percentDecode(pair.substr(equals + 1), true, value)))
            return false;
        params.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

} // namespace nivo
