#include "http/http_client.h"

#include <cstring>
#include <new>

namespace nivo {

namespace {

constexpr std::size_t kReadBufferSize = 65538;
constexpr std::uint32_t kReadBlock = 65537;
constexpr std::uint32_t kDownloadBlock = 1024;
constexpr std::uint32_t kFileFlagSequentialScan = 0x08000000;
constexpr const char* kAcceptHeaders = "Accept: */*\r\n\r\n";
constexpr const char* kFieldFormat = "-------------------------------1234567890123\r\nContent-Disposition: "
                                     "form-data; name=\"%s\"\r\n\r\n%s\r\n";
constexpr const char* kFileHeaderFormat =
    "-------------------------------1234567890123\r\nContent-Disposition: form-data; name=\"%s\"; "
    "filename=\"%s\"\r\nContent-Type: application/octet-stream\r\n\r\n";
constexpr const char* kClosing = "-------------------------------1234567890123--\r\n";

// A request or connection handle, closed when the scope ends.
class Handle {
public:
    Handle(InternetApi& api, InternetHandle handle) : api_(api), handle_(handle) {}
    ~Handle()
    {
        if (handle_)
            api_.close(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    operator InternetHandle() const { return handle_; } // NOLINT(google-explicit-constructor)

private:
    InternetApi& api_;
    InternetHandle handle_;
};

std::unique_ptr<FormPart> textPart(String&& text)
{
    auto part = std::make_unique<FormPart>();
    part->text = std::move(text);
    part->bytes = part->text.c_str();
    part->length = part->text.length();
    return part;
}

} // namespace

int acceptAllEvents(int /*event*/, HttpEventValue& /*value*/, void* /*context*/)
{
    return 1;
}

// The frame of every transfer: binds the internet API on entry; on leaving closes the root handle,
// frees the read buffer and the pending parts and releases the binding.
class HttpClient::Transfer {
public:
    explicit Transfer(HttpClient& client) : client_(client), bound_(client.bind() != 0) {}
    ~Transfer()
    {
        if (client_.root_)
            client_.api_->close(client_.root_);
        client_.root_ = nullptr;
        client_.buffer_.reset();
        client_.parts_.clear();
        if (bound_)
            client_.release();
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool bound() const { return bound_; }

    // The 65538-byte read buffer of get and request.
    bool allocateBuffer()
    {
        client_.buffer_.reset(new (std::nothrow) char[kReadBufferSize]);
        return client_.buffer_ != nullptr;
    }

private:
    HttpClient& client_;
    bool bound_;
};

HttpClient::HttpClient() : HttpClient(makePlatformInternetApi()) {}

HttpClient::HttpClient(std::unique_ptr<InternetApi> api) : api_(std::move(api)) {}

HttpClient::~HttpClient()
{
    parts_.clear();
    if (useCount_ > 0 && api_)
        api_->unload();
}

int HttpClient::bind()
{
    if (useCount_ > 0) {
        ++useCount_;
        return 1;
    }
    if (!api_ || !api_->load())
        return 0;
    useCount_ = 1;
    return 1;
}

void HttpClient::release()
{
    parts_.clear();
    if (useCount_ < 2)
        api_->unload();
    if (useCount_ > 0)
        --useCount_;
}

InternetHandle HttpClient::openRoot(const char* agent, const char* proxy, std::int32_t connectTimeout)
{
    const bool viaProxy = proxy && *proxy;
    root_ = api_->open(agent, viaProxy ? wininet::kOpenTypeProxy : wininet::kOpenTypePreconfig,
                       viaProxy ? proxy : nullptr);
    if (root_ && connectTimeout != -1) {
        const auto timeout = static_cast<std::uint32_t>(connectTimeout);
        api_->setOption(root_, wininet::kOptionConnectTimeout, &timeout, sizeof timeout);
    }
    return root_;
}

int HttpClient::queryNumber(InternetHandle request, std::uint32_t level, std::uint32_t& number)
{
    std::uint32_t length = sizeof number;
    return api_->queryInfo(request, level, &number, length);
}

// Reads until the end or `maximum` bytes; 1 when at least one read succeeded.
int HttpClient::readBody(InternetHandle request, String* reply, std::uint32_t maximum)
{
    int result = 0;
    std::uint32_t left = maximum;
    for (;;) {
        const std::uint32_t ask = maximum != 0 && left < kReadBlock ? left : kReadBlock;
        std::uint32_t got = 0;
        if (!api_->read(request, buffer_.get(), ask, got))
            break;
        result = 1;
        if (got == 0)
            break;
        if (reply && !reply->append(buffer_.get(), got))
            break;
        if (maximum != 0) {
            left -= got < left ? got : left;
            if (left == 0)
                break;
        }
    }
    return result;
}

int HttpClient::get(const char* url, const char* agent, String& reply, std::uint32_t maximum,
                    const char* proxy, HttpEventCallback callback, void* context)
{
    reply.clear();
    Transfer transfer(*this);
    if (!transfer.bound() || !openRoot(agent, proxy, -1) || !transfer.allocateBuffer())
        return 0;
    std::uint32_t flags = kGetFlags;
    if (String(url).compareNoCaseN("https://", 8) == 0)
        flags |= wininet::kFlagSecure;
    if (callback) {
        HttpEventValue value;
        value.text = url;
        if (callback(8, value, context) == 1)
            flags &= ~wininet::kFlagNoCookies;
    }
    for (int opening = 1; opening <= 2; ++opening) {
        Handle request(*api_, api_->openUrl(root_, url, kAcceptHeaders, wininet::kTerminated, flags));
        std::uint32_t status = 0;
        if (!request || !queryNumber(request, wininet::kQueryStatusCodeNumber, status))
            return 0;
        if (status == 200 || status == 206)
            return readBody(request, &reply, maximum);
        if (status != 407)
            return 0;
        const std::uint32_t answer = api_->errorDialog(
            api_->foregroundWindow(), request, wininet::kErrorIncorrectPassword, wininet::kErrorDialogFlags);
        if (answer != wininet::kErrorForceRetry)
            return 0;
    }
    return 0;
}

int HttpClient::download(const DownloadRequest& request)
{
    std::uint32_t status = 0;
    int result = 0;
    {
        Transfer transfer(*this);
        if (transfer.bound() && openRoot(request.agent.c_str(), request.proxy, request.connectTimeout)) {
            std::uint32_t flags = kDownloadFlags;
            HttpEventValue value;
            value.text = request.url.c_str();
            if (request.callback && request.callback(8, value, request.context) == 1)
                flags &= ~wininet::kFlagNoCookies;
            Handle file(*api_, api_->openUrl(root_, request.url.c_str(), request.headers,
                                             request.headersLength, flags));
            if (file)
                result = downloadBody(request, file, status);
        }
    }
    if (!result) {
        int remove = 1;
        HttpEventValue value;
        value.path = request.destination.c_str();
        value.number = status;
        value.flag = &remove;
        if (request.callback)
            request.callback(3, value, request.context);
        if (remove == 1)
            deleteFile(request.destination.c_str());
    }
    return result;
}

int HttpClient::downloadBody(const DownloadRequest& request, InternetHandle file, std::uint32_t& status)
{
    const HttpEventCallback callback = request.callback;
    HttpEventValue value;
    value.path = request.destination.c_str();
    if (queryNumber(file, wininet::kQueryStatusCodeNumber, status) && status != 200 && status != 206)
        return 0;
    if (callback) {
        const struct {
            std::uint32_t level;
            const char* name;
        } headers[] = {{wininet::kQueryCustom, "Content-Disposition"}, {wininet::kQueryContentType, ""}};
        for (int event = 0; event < 2; ++event) {
            char text[1024] = {};
            std::strncpy(text, headers[event].name, sizeof text - 1);
            std::uint32_t size = sizeof text - 1;
            if (!api_->queryInfo(file, headers[event].level, text, size))
                continue;
            value.text = text;
            if (!callback(event, value, request.context))
                return 0;
        }
    }
    int resume = 0;
    value.flag = &resume;
    if (callback && !callback(2, value, request.context))
        return 0;
    value.flag = nullptr;

    File output;
    const FileMode mode = resume == 1 ? FileMode::WriteAlways : FileMode::WriteCreate;
    if (!output.open(request.destination.c_str(), mode, kFileFlagSequentialScan, kShareRead | kShareWrite))
        return 0;
    if (resume == 1)
        output.seek(0, SeekOrigin::End);
    std::uint32_t length = 0;
    const bool lengthKnown = queryNumber(file, wininet::kQueryContentLengthNumber, length) != 0;
    if (lengthKnown && resume != 1) { // one allocation of the whole file up front
        output.seek(length, SeekOrigin::Begin);
        output.truncate();
        output.seek(0, SeekOrigin::Begin);
    }
    if (callback) {
        value.number = length;
        callback(4, value, request.context);
        char url[1024] = {};
        std::uint32_t size = sizeof url - 1;
        api_->queryOption(file, wininet::kOptionUrl, url, size);
        value.text = url;
        if (!callback(5, value, request.context))
            return 0;
    }

    int result = 0;
    std::uint64_t written = 0;
    std::uint32_t left = request.maximum;
    char block[kDownloadBlock];
    for (;;) {
        const std::uint32_t ask = request.maximum != 0 && left < kDownloadBlock ? left : kDownloadBlock;
        std::uint32_t got = 0;
        if (!api_->read(file, block, ask, got) || got == 0)
            break;
        if (!output.write(block, got)) {
            result = 0;
            break;
        }
        result = 1;
        written += got;
        value.number = written;
        if (callback && !callback(6, value, request.context)) {
            result = 0;
            break;
        }
        if (request.maximum != 0) {
            left -= got < left ? got : left;
            if (left == 0)
                break;
        }
    }
    // A connection that ends early looks like the end of the data; with the file sized up front it
    // would pass for complete with a tail of zeros.
    const std::uint64_t expected =
        request.maximum != 0 && request.maximum < length ? request.maximum : length;
    if (lengthKnown && written < expected)
        result = 0;
    if (callback && !callback(7, value, request.context))
        result = 0;
    return result;
}

int HttpClient::sendParts(InternetHandle request, const FormParts& parts)
{
    if (!api_->sendRequestEx(request, parts, wininet::kSendRequestExFlags))
        return 0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto length = static_cast<std::uint32_t>(parts[i]->length);
        std::uint32_t written = 0;
        if (!api_->write(request, parts[i]->bytes, length, written) || written != length)
            return 0;
    }
    return api_->endRequest(request, wininet::kEndRequestFlags);
}

int HttpClient::request(const HttpRequest& r)
{
    if (r.reply)
        r.reply->clear();
    Transfer transfer(*this);
    if (!transfer.bound() || !openRoot(r.agent.c_str(), r.proxy, r.connectTimeout) ||
        !transfer.allocateBuffer())
        return 0;
    Handle connection(*api_,
                      api_->connect(root_, r.host.c_str(), r.port, r.user, r.password, r.service, this));
    if (!connection)
        return 0;
    if (r.proxyUser)
        api_->setOption(connection, wininet::kOptionProxyUsername, r.proxyUser,
                        static_cast<std::uint32_t>(std::strlen(r.proxyUser)));
    if (r.proxyPassword)
        api_->setOption(connection, wininet::kOptionProxyPassword, r.proxyPassword,
                        static_cast<std::uint32_t>(std::strlen(r.proxyPassword)));
    if (r.service != wininet::kServiceHttp)
        return 0;

    std::uint32_t flags = kRequestFlags | (r.port == 443 ? wininet::kFlagSecure : 0);
    if (r.callback) {
        HttpEventValue value;
        value.text = r.host.c_str();
        if (r.callback(8, value, r.context) == 0)
            flags |= wininet::kFlagNoCookies;
        if (r.callback(9, value, r.context) == 0)
            flags |= wininet::kFlagNoAutoRedirect;
    }
    static const char* const kAnyType[] = {"*/*", nullptr};
    Handle request(*api_, api_->openRequest(connection, r.verb, r.object.c_str(),
                                            r.acceptTypes ? r.acceptTypes : kAnyType, flags, this));
    if (!request)
        return 0;
    const std::uint32_t ignoreRevocation = wininet::kSecurityFlagIgnoreRevocation;
    api_->setOption(request, wininet::kOptionSecurityFlags, &ignoreRevocation, sizeof ignoreRevocation);

    const std::uint32_t headersLength = r.headers ? r.headersLength : 0;
    std::uint32_t optionalLength = 0;
    if (r.optional)
        optionalLength = r.optionalLength == wininet::kTerminated
                             ? static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(r.optional)))
                             : r.optionalLength;
    auto sendPlain = [&] {
        return api_->sendRequest(request, r.headers, headersLength, r.optional, optionalLength);
    };
    const int sent = r.parts && !r.parts->empty() ? sendParts(request, *r.parts) : sendPlain();
    if (!sent)
        return 0;

    std::uint32_t status = 0;
    if (queryNumber(request, wininet::kQueryStatusCodeNumber, status) && status == 407) {
        void* owner = r.window ? r.window : api_->foregroundWindow();
        if (api_->errorDialog(owner, request, wininet::kErrorIncorrectPassword, wininet::kErrorDialogFlags) ==
            wininet::kErrorForceRetry) {
            if (!sendPlain()) {
                if (api_->lastError() != wininet::kErrorClientAuthCertNeeded)
                    return 0;
                const std::uint32_t none = 0;
                api_->setOption(request, wininet::kOptionSecuritySelectClientCert, &none, sizeof none);
                if (!sendPlain())
                    return 0;
            }
        }
    }
    std::uint32_t length = 0;
    if (queryNumber(request, wininet::kQueryContentLengthNumber, length) && r.callback) {
        HttpEventValue value;
        value.number = length;
        r.callback(4, value, r.context);
    }
    return readBody(request, r.reply, r.maximum);
}

int HttpClient::appendTextPart(String&& text)
{
    try {
        parts_.push_back(textPart(std::move(text)));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int HttpClient::addFormField(const char* name, const char* value)
{
    String text;
    if (!text.format(kFieldFormat, name, value))
        return 0;
    return appendTextPart(std::move(text));
}

int HttpClient::addFormFile(const char* name, const char* path)
{
    try {
        FormParts added;
        added.push_back(std::make_unique<FormPart>()); // the header, filled below
        auto content = std::make_unique<FormPart>();
        if (!content->file.open(path, FileMode::Read, 0, kShareRead | kShareWrite))
            return 0;
        const std::int64_t size = content->file.size();
        content->bytes = size > 0 ? content->file.map() : nullptr;
        if (!content->bytes)
            return 0;
        content->length = static_cast<std::size_t>(size);
        String header;
        if (!header.format(kFileHeaderFormat, name, String(path).fileName().c_str()))
            return 0;
        added[0] = textPart(std::move(header));
        added.push_back(std::move(content));
        added.push_back(textPart(String("\r\n")));
        for (auto& part : added)
            parts_.push_back(std::move(part));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int HttpClient::postForm(const char* host, const char* object, const char* agent, String* reply, void* window,
                         std::uint32_t maximum, const char* user, const char* password, const char* proxyUser,
                         const char* proxyPassword, std::uint16_t port, std::uint32_t service,
                         const char* const* acceptTypes, HttpEventCallback callback, void* context,
                         const char* proxy, std::int32_t connectTimeout)
{
    int result = 0;
    if (appendTextPart(String(kClosing))) {
        std::uint64_t total = 0;
        for (const auto& part : parts_)
            total += part->length;
        for (auto& part : parts_)
            part->total = total;
        parts_.front()->header = kBoundaryHeader;

        HttpRequest r;
        r.host = host;
        r.object = object;
        r.agent = agent ? agent : "";
        r.reply = reply;
        r.window = window;
        r.maximum = maximum;
        r.user = user;
        r.password = password;
        r.proxyUser = proxyUser;
        r.proxyPassword = proxyPassword;
        r.port = port;
        r.service = service;
        r.verb = "POST";
        r.acceptTypes = acceptTypes;
        r.parts = &parts_;
        r.callback = callback;
        r.context = context;
        r.proxy = proxy;
        r.connectTimeout = connectTimeout;
        result = request(r);
    }
    parts_.clear();
    return result;
}

} // namespace nivo
