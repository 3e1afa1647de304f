#pragma once
// HttpClient: the program's HTTP transfers (the update check and downloads, the external-address
// lookup, the problem report), synchronous on the caller's thread, over the system internet API.
#include "base/string.h"
#include "http/internet_api.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nivo {

// What a transfer asks or tells its callback. The numbers are part of the callback's interface.
enum class HttpEvent : int {
    ContentDisposition = 0, // the header's text
    ContentType = 1,        // the header's text
    Resume = 2,             // may set the flag to 1: append to the destination instead of replacing it
    Failed = 3,             // the status code; may set the flag to 0: keep the destination file
    ContentLength = 4,      // the announced length
    FinalUrl = 5,           // the URL after redirects
    Progress = 6,           // the bytes written so far
    End = 7,                // after the last block
    CookiesAllowed = 8,     // the URL (get, download) or the host (request)
    RedirectsAllowed = 9,   // the host (request)
};

// Values offered with the events of a transfer; which fields are set depends on the event.
struct HttpEventValue {
    const char* text = nullptr; // the URL or host, or a header's text
    const char* path = nullptr; // the destination file of a download
    std::uint64_t number = 0;   // content length, bytes so far or status code
    int* flag = nullptr;        // resume, delete; the callback may change it
};

// The answer 0 refuses the question or stops the transfer; get and download allow cookies only on
// an answer of exactly 1.
using HttpEventCallback = int (*)(HttpEvent event, HttpEventValue& value, void* context);

// Allows everything; its visible effect is that cookies are allowed.
int acceptAllEvents(HttpEvent event, HttpEventValue& value, void* context);

struct DownloadRequest {
    String url;
    String agent;
    String destination;
    std::uint32_t maximum = 0;                          // bytes to read; 0 = up to `sizeLimit`
    std::uint64_t sizeLimit = std::uint64_t{256} << 20; // without a maximum, a longer body fails
    HttpEventCallback callback = nullptr;
    void* context = nullptr;
    const char* headers = nullptr;
    std::uint32_t headersLength = wininet::kTerminated;
    std::int32_t connectTimeout = -1; // milliseconds; -1: HttpClient::kConnectTimeout
    const char* proxy = nullptr;      // empty or none: the system's configuration
};

struct HttpRequest {
    String host;
    String object;
    String agent;
    String* reply = nullptr;
    void* window = nullptr;    // owner of dialogs; none = the foreground window
    std::uint32_t maximum = 0; // 0: up to HttpClient::kMaxReplyBytes
    const char* user = nullptr;
    const char* password = nullptr;
    const char* proxyUser = nullptr;
    const char* proxyPassword = nullptr;
    std::uint16_t port = 80;
    std::uint32_t service = wininet::kServiceHttp;
    const char* verb = "GET";
    const void* optional = nullptr;
    std::uint32_t optionalLength = wininet::kTerminated;
    const char* headers = nullptr;
    std::uint32_t headersLength = wininet::kTerminated;
    const char* const* acceptTypes = nullptr; // none: "*/*" alone
    // Shared, since a transfer a cancel has left waiting may still be sending them.
    std::shared_ptr<const FormParts> parts;
    HttpEventCallback callback = nullptr;
    void* context = nullptr;
    const char* proxy = nullptr;
    std::int32_t connectTimeout = -1; // milliseconds; -1: HttpClient::kConnectTimeout
};

// An http:// or https:// URL (the scheme in any case) as the system's connection and request take it.
struct HttpUrl {
    bool secure = false;
    std::string host;
    std::uint16_t port = 80; // the scheme's own unless the URL names one
    std::string object;      // path and query, "/" at least; never the fragment
};

// False for other schemes, a bad port, and URLs carrying a user name or password.
[[nodiscard]] bool parseHttpUrl(const char* url, HttpUrl& target);

// Each transfer holds its own handles and read buffer, so a transfer started from another's callback
// leaves the first one intact; the internet API stays bound while any of them runs.
//
// Servers are not trusted to be quick or brief: every transfer gives up on a server that does not
// connect, take the request or answer within the time-outs, and a reply or download without its own
// maximum fails when it grows past the caps (a huge one would fill the memory or the disk).
//
// Every system call of a transfer runs on a thread of the transfer's own, which the transfer waits
// for: `cancel` ends that wait at once, while the system call itself ends by its time-out (a closed
// handle does not end it on every system) and then closes the transfer's handles.
class HttpClient {
public:
    static constexpr std::uint32_t kMaxReplyBytes = std::uint32_t{1} << 20;
    static constexpr std::uint32_t kConnectTimeout = 15000; // milliseconds
    static constexpr std::uint32_t kReceiveTimeout = 30000; // for each wait on the server; sending too

    static constexpr std::uint32_t kGetFlags = 0x84080B00;
    static constexpr std::uint32_t kDownloadFlags = 0x8408CB00;
    static constexpr std::uint32_t kRequestFlags = 0x84000300;
    static constexpr const char* kBoundaryHeader =
        "Content-Type: multipart/form-data; boundary=-----------------------------1234567890123";

    HttpClient(); // the platform's internet API
    explicit HttpClient(std::unique_ptr<InternetApi> api);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET into `reply` (cleared first). True when at least one read of the body succeeded; false
    // with an empty reply when, without a maximum, the body is longer than kMaxReplyBytes.
    [[nodiscard]] bool get(const char* url, const char* agent, String& reply, std::uint32_t maximum = 0,
                           const char* proxy = nullptr, HttpEventCallback callback = nullptr,
                           void* context = nullptr);
    // GET into a file. True when data was written and nothing failed; on failure no file is left.
    // Without a maximum, a body announced or found longer than the request's size limit fails.
    [[nodiscard]] bool download(const DownloadRequest& request);

    [[nodiscard]] bool addFormField(const char* name, const char* value);
    [[nodiscard]] bool addFormFile(const char* name, const char* path); // false: cannot be opened and mapped
    // POSTs the pending fields and files as multipart/form-data to the request's host and object;
    // its verb, optional data, headers and parts are the post's own. The pending parts are consumed
    // in every case.
    [[nodiscard]] bool postForm(const HttpRequest& request);
    // True when at least one read of the reply succeeded.
    [[nodiscard]] bool request(const HttpRequest& request);

    const FormParts& pendingParts() const { return parts_; }

    // Any thread: ends the transfers running now (a call waiting on the server returns at once) and
    // fails every later one until `resume`.
    void cancel();
    void resume();

    // For each wait on the server, sending too; kReceiveTimeout unless set.
    void setReceiveTimeout(std::uint32_t milliseconds) { receiveTimeout_ = milliseconds; }

private:
    class Calls;
    class Transfer;
    struct SharedApi;

    [[nodiscard]] static bool openUrl(Transfer& transfer, const HttpUrl& target, std::uint32_t flags);
    [[nodiscard]] static bool downloadBody(Transfer& transfer, const DownloadRequest& request,
                                           std::uint32_t& status);
    [[nodiscard]] bool enlist(Calls* calls);
    void dismiss(Calls* calls);

    std::shared_ptr<SharedApi> api_;
    std::uint32_t receiveTimeout_ = kReceiveTimeout;
    FormParts parts_;
    // The running transfers' calls, for `cancel`.
    std::mutex runningLock_;
    std::vector<Calls*> running_;
    bool cancelled_ = false;
};

} // namespace nivo
