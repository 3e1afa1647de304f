#pragma once
// HttpClient: the program's HTTP transfers (the update check and downloads, the external-address
// lookup, the problem report), synchronous on the caller's thread, over the system internet API.
#include "base/string.h"
#include "http/internet_api.h"

#include <cstdint>
#include <memory>

namespace nivo {

// Values offered with the events of a transfer; which fields are set depends on the event.
struct HttpEventValue {
    const char* text = nullptr; // the URL (events 5, 8, 9) or a header's text (events 0, 1)
    const char* path = nullptr; // the destination file (events 0 to 3)
    std::uint64_t number = 0;   // content length (4), bytes so far (6), status code (3)
    int* flag = nullptr;        // resume (2), delete (3); the callback may change it
};

// Events: 0 Content-Disposition, 1 Content-Type, 2 resume?, 3 failed (delete?), 4 content length,
// 5 final URL, 6 progress, 7 end, 8 cookies allowed?, 9 redirects allowed?. 0 refuses or stops.
using HttpEventCallback = int (*)(int event, HttpEventValue& value, void* context);

// Allows everything; its visible effect is that cookies are allowed.
int acceptAllEvents(int event, HttpEventValue& value, void* context);

struct DownloadRequest {
    String url;
    String agent;
    String destination;
    std::uint32_t maximum = 0; // bytes to read; 0 = no limit
    HttpEventCallback callback = nullptr;
    void* context = nullptr;
    const char* headers = nullptr;
    std::uint32_t headersLength = wininet::kTerminated;
    std::int32_t connectTimeout = -1; // milliseconds; -1 leaves the system's default
    const char* proxy = nullptr;      // empty or none: the system's configuration
};

struct HttpRequest {
    String host;
    String object;
    String agent;
    String* reply = nullptr;
    void* window = nullptr; // owner of dialogs; none = the foreground window
    std::uint32_t maximum = 0;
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
    const FormParts* parts = nullptr;
    HttpEventCallback callback = nullptr;
    void* context = nullptr;
    const char* proxy = nullptr;
    std::int32_t connectTimeout = -1;
};

class HttpClient {
public:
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

    // GET into `reply` (cleared first). 1 when at least one read of the body succeeded.
    int get(const char* url, const char* agent, String& reply, std::uint32_t maximum = 0,
            const char* proxy = nullptr, HttpEventCallback callback = nullptr, void* context = nullptr);
    // GET into a file. 1 when data was written and nothing failed; on failure no file is left.
    int download(const DownloadRequest& request);

    int addFormField(const char* name, const char* value);
    int addFormFile(const char* name, const char* path); // 0 when the file cannot be opened and mapped
    // POSTs the pending fields and files as multipart/form-data; they are consumed in every case.
    int postForm(const char* host, const char* object, const char* agent, String* reply, void* window,
                 std::uint32_t maximum, const char* user, const char* password, const char* proxyUser,
                 const char* proxyPassword, std::uint16_t port, std::uint32_t service,
                 const char* const* acceptTypes, HttpEventCallback callback, void* context, const char* proxy,
                 std::int32_t connectTimeout);
    int request(const HttpRequest& request);

    const FormParts& pendingParts() const { return parts_; }

private:
    class Transfer;

    int bind();
    void release();
    InternetHandle openRoot(const char* agent, const char* proxy, std::int32_t connectTimeout);
    int readBody(InternetHandle request, String* reply, std::uint32_t maximum);
    int queryNumber(InternetHandle request, std::uint32_t level, std::uint32_t& number);
    int downloadBody(const DownloadRequest& request, InternetHandle file, std::uint32_t& status);
    int sendParts(InternetHandle request, const FormParts& parts);
    int appendTextPart(String&& text);

    std::unique_ptr<InternetApi> api_;
    int useCount_ = 0;
    FormParts parts_;
    InternetHandle root_ = nullptr;
    std::unique_ptr<char[]> buffer_;
};

} // namespace nivo
