#include "http/http_client.h"

#include <algorithm>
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

std::unique_ptr<FormPart> textPart(String&& text)
{
    auto part = std::make_unique<FormPart>();
    part->text = std::move(text);
    part->bytes = part->text.c_str();
    part->length = part->text.length();
    return part;
}

bool appendTextPart(FormParts& parts, String&& text)
{
    try {
        parts.push_back(textPart(std::move(text)));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Options are wishes: a system that refuses one keeps its default, and the transfer goes on.
void setOption(InternetApi& api, InternetHandle handle, std::uint32_t option, const void* value,
               std::uint32_t length)
{
    static_cast<void>(api.setOption(handle, option, value, length));
}

void setNumberOption(InternetApi& api, InternetHandle handle, std::uint32_t option, std::uint32_t number)
{
    setOption(api, handle, option, &number, sizeof number);
}

bool queryNumber(InternetApi& api, InternetHandle request, std::uint32_t level, std::uint32_t& number)
{
    std::uint32_t length = sizeof number;
    return api.queryInfo(request, level, &number, length);
}

// Whether the download goes on after the event: without a callback it always does.
bool allowed(const DownloadRequest& request, HttpEvent event, HttpEventValue& value)
{
    return !request.callback || request.callback(event, value, request.context) != 0;
}

// The header events, the resume question and the file; then the body in blocks.
bool downloadBody(InternetApi& api, const DownloadRequest& request, InternetHandle file,
                  std::uint32_t& status)
{
    const HttpEventCallback callback = request.callback;
    HttpEventValue value;
    value.path = request.destination.c_str();
    if (queryNumber(api, file, wininet::kQueryStatusCodeNumber, status) && status != 200 && status != 206)
        return false;
    if (callback) {
        const struct {
            HttpEvent event;
            std::uint32_t level;
            const char* name;
        } headers[] = {{HttpEvent::ContentDisposition, wininet::kQueryCustom, "Content-Disposition"},
                       {HttpEvent::ContentType, wininet::kQueryContentType, ""}};
        for (const auto& header : headers) {
            char text[1024] = {};
            std::strncpy(text, header.name, sizeof text - 1);
            std::uint32_t size = sizeof text - 1;
            if (!api.queryInfo(file, header.level, text, size))
                continue;
            value.text = text;
            if (!allowed(request, header.event, value))
                return false;
        }
    }
    int resume = 0;
    value.flag = &resume;
    if (!allowed(request, HttpEvent::Resume, value))
        return false;
    value.flag = nullptr;

    File output;
    const FileMode mode = resume == 1 ? FileMode::WriteAlways : FileMode::WriteCreate;
    if (!output.open(request.destination.c_str(), mode, kFileFlagSequentialScan, kShareRead | kShareWrite))
        return false;
    if (resume == 1)
        output.seek(0, SeekOrigin::End);
    std::uint32_t length = 0;
    const bool lengthKnown = queryNumber(api, file, wininet::kQueryContentLengthNumber, length);
    const std::uint64_t limit = request.maximum != 0 ? request.maximum : request.sizeLimit;
    if (lengthKnown && request.maximum == 0 && length > limit)
        return false;
    if (lengthKnown && resume != 1) { // one allocation of the whole file up front
        output.seek(length, SeekOrigin::Begin);
        output.truncate();
        output.seek(0, SeekOrigin::Begin);
    }
    if (callback) {
        value.number = length;
        callback(HttpEvent::ContentLength, value, request.context);
        char url[1024] = {};
        std::uint32_t size = sizeof url - 1;
        if (!api.queryOption(file, wininet::kOptionUrl, url, size))
            url[0] = '\0';
        value.text = url;
        if (!allowed(request, HttpEvent::FinalUrl, value))
            return false;
    }

    bool result = false;
    std::uint64_t written = 0;
    std::uint32_t left = request.maximum;
    char block[kDownloadBlock];
    for (;;) {
        const std::uint32_t want = request.maximum != 0 && left < kDownloadBlock ? left : kDownloadBlock;
        std::uint32_t got = 0;
        if (!api.read(file, block, want, got) || got == 0)
            break;
        if (got > limit - written || !output.write(block, got)) {
            result = false;
            break;
        }
        result = true;
        written += got;
        value.number = written;
        if (!allowed(request, HttpEvent::Progress, value)) {
            result = false;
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
        result = false;
    if (!allowed(request, HttpEvent::End, value))
        result = false;
    return result;
}

bool sendParts(InternetApi& api, InternetHandle request, const FormParts& parts)
{
    if (!api.sendRequestEx(request, parts, wininet::kSendRequestExFlags))
        return false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto length = static_cast<std::uint32_t>(parts[i]->length);
        std::uint32_t written = 0;
        if (!api.write(request, parts[i]->bytes, length, written) || written != length)
            return false;
    }
    return api.endRequest(request, wininet::kEndRequestFlags);
}

} // namespace

int acceptAllEvents(HttpEvent /*event*/, HttpEventValue& /*value*/, void* /*context*/)
{
    return 1;
}

// One transfer: binds the internet API for its run and owns its root handle and read buffer. On
// leaving it closes the root handle (unless `cancel` did) and frees the client's pending parts (a post
// has taken its own by then), then releases the binding.
class HttpClient::Transfer {
public:
    explicit Transfer(HttpClient& client) : client_(client), bound_(client.bind()) {}
    ~Transfer()
    {
        if (root_ && client_.removeRoot(root_))
            client_.api_->close(root_);
        client_.parts_.clear();
        if (bound_)
            client_.release();
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Opens the root handle once bound; through the proxy when its text is not empty. The time-outs
    // are set on it, so every handle opened under it has them.
    bool open(const char* agent, const char* proxy, std::int32_t connectTimeout)
    {
        if (!bound_)
            return false;
        const bool viaProxy = proxy && *proxy;
        root_ = api().open(agent, viaProxy ? wininet::kOpenTypeProxy : wininet::kOpenTypePreconfig,
                           viaProxy ? proxy : nullptr);
        if (!root_)
            return false;
        if (!client_.addRoot(root_)) { // cancelled meanwhile
            api().close(root_);
            root_ = nullptr;
            return false;
        }
        setNumberOption(api(), root_, wininet::kOptionConnectTimeout,
                        connectTimeout == -1 ? kConnectTimeout : static_cast<std::uint32_t>(connectTimeout));
        setNumberOption(api(), root_, wininet::kOptionSendTimeout, kReceiveTimeout);
        setNumberOption(api(), root_, wininet::kOptionReceiveTimeout, kReceiveTimeout);
        return true;
    }

    // The 65538-byte read buffer of get and request.
    bool allocateBuffer()
    {
        buffer_.reset(new (std::nothrow) char[kReadBufferSize]);
        return buffer_ != nullptr;
    }

    InternetApi& api() { return *client_.api_; }
    InternetHandle root() const { return root_; }
    void closeChild(InternetHandle child) { client_.closeChild(root_, child); }

    // Reads until the end or `maximum` bytes; true when at least one read succeeded. Without a
    // maximum, a reply longer than kMaxReplyBytes fails and leaves `reply` empty.
    bool readBody(InternetHandle request, String* reply, std::uint32_t maximum)
    {
        bool result = false;
        std::uint32_t left = maximum;
        std::uint64_t total = 0;
        for (;;) {
            const std::uint32_t want = maximum != 0 && left < kReadBlock ? left : kReadBlock;
            std::uint32_t got = 0;
            if (!api().read(request, buffer_.get(), want, got))
                break;
            result = true;
            if (got == 0)
                break;
            total += got;
            if (maximum == 0 && total > kMaxReplyBytes) {
                if (reply)
                    reply->clear();
                return false;
            }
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

private:
    HttpClient& client_;
    bool bound_;
    InternetHandle root_ = nullptr;
    std::unique_ptr<char[]> buffer_;
};

// A request or connection handle of a transfer, closed when the scope ends.
class HttpClient::TransferHandle {
public:
    TransferHandle(Transfer& transfer, InternetHandle handle) : transfer_(transfer), handle_(handle) {}
    ~TransferHandle()
    {
        if (handle_)
            transfer_.closeChild(handle_);
    }
    TransferHandle(const TransferHandle&) = delete;
    TransferHandle& operator=(const TransferHandle&) = delete;

    operator InternetHandle() const { return handle_; } // NOLINT(google-explicit-constructor)

private:
    Transfer& transfer_;
    InternetHandle handle_;
};

HttpClient::HttpClient() : HttpClient(makePlatformInternetApi()) {}

HttpClient::HttpClient(std::unique_ptr<InternetApi> api) : api_(std::move(api)) {}

HttpClient::~HttpClient() = default;

// The first transfer loads the library; nested ones share it.
bool HttpClient::bind()
{
    if (bindings_ > 0) {
        ++bindings_;
        return true;
    }
    if (!api_ || !api_->load())
        return false;
    bindings_ = 1;
    return true;
}

void HttpClient::release()
{
    if (--bindings_ == 0)
        api_->unload();
}

bool HttpClient::addRoot(InternetHandle root)
{
    const std::lock_guard<std::mutex> lock(rootsLock_);
    if (cancelled_)
        return false;
    roots_.push_back(root);
    return true;
}

// False when `cancel` has closed it already.
bool HttpClient::removeRoot(InternetHandle root)
{
    const std::lock_guard<std::mutex> lock(rootsLock_);
    const auto found = std::find(roots_.begin(), roots_.end(), root);
    if (found == roots_.end())
        return false;
    roots_.erase(found);
    return true;
}

void HttpClient::closeChild(InternetHandle root, InternetHandle child)
{
    const std::lock_guard<std::mutex> lock(rootsLock_);
    if (std::find(roots_.begin(), roots_.end(), root) != roots_.end())
        api_->close(child);
}

// Closing a root handle from another thread is how the system's internet API cancels a call that
// waits on the server.
void HttpClient::cancel()
{
    const std::lock_guard<std::mutex> lock(rootsLock_);
    cancelled_ = true;
    for (InternetHandle root : roots_)
        api_->close(root);
    roots_.clear();
}

void HttpClient::resume()
{
    const std::lock_guard<std::mutex> lock(rootsLock_);
    cancelled_ = false;
}

bool HttpClient::get(const char* url, const char* agent, String& reply, std::uint32_t maximum,
                     const char* proxy, HttpEventCallback callback, void* context)
{
    reply.clear();
    Transfer transfer(*this);
    if (!transfer.open(agent, proxy, -1) || !transfer.allocateBuffer())
        return false;
    std::uint32_t flags = kGetFlags;
    if (String(url).compareNoCaseN("https://", 8) == 0)
        flags |= wininet::kFlagSecure;
    if (callback) {
        HttpEventValue value;
        value.text = url;
        if (callback(HttpEvent::CookiesAllowed, value, context) == 1)
            flags &= ~wininet::kFlagNoCookies;
    }
    for (int opening = 1; opening <= 2; ++opening) {
        TransferHandle request(
            transfer, api_->openUrl(transfer.root(), url, kAcceptHeaders, wininet::kTerminated, flags));
        std::uint32_t status = 0;
        if (!request || !queryNumber(*api_, request, wininet::kQueryStatusCodeNumber, status))
            return false;
        if (status == 200 || status == 206)
            return transfer.readBody(request, &reply, maximum);
        if (status != 407)
            return false;
        const std::uint32_t answer = api_->errorDialog(
            api_->foregroundWindow(), request, wininet::kErrorIncorrectPassword, wininet::kErrorDialogFlags);
        if (answer != wininet::kErrorForceRetry)
            return false;
    }
    return false;
}

bool HttpClient::download(const DownloadRequest& request)
{
    std::uint32_t status = 0;
    bool result = false;
    {
        Transfer transfer(*this);
        if (transfer.open(request.agent.c_str(), request.proxy, request.connectTimeout)) {
            std::uint32_t flags = kDownloadFlags;
            HttpEventValue value;
            value.text = request.url.c_str();
            if (request.callback && request.callback(HttpEvent::CookiesAllowed, value, request.context) == 1)
                flags &= ~wininet::kFlagNoCookies;
            TransferHandle file(transfer, api_->openUrl(transfer.root(), request.url.c_str(), request.headers,
                                                        request.headersLength, flags));
            if (file)
                result = downloadBody(*api_, request, file, status);
        }
    }
    if (!result) {
        int remove = 1;
        HttpEventValue value;
        value.path = request.destination.c_str();
        value.number = status;
        value.flag = &remove;
        if (request.callback)
            request.callback(HttpEvent::Failed, value, request.context);
        if (remove == 1)
            deleteFile(request.destination.c_str());
    }
    return result;
}

bool HttpClient::request(const HttpRequest& r)
{
    if (r.reply)
        r.reply->clear();
    Transfer transfer(*this);
    if (!transfer.open(r.agent.c_str(), r.proxy, r.connectTimeout) || !transfer.allocateBuffer())
        return false;
    TransferHandle connection(transfer, api_->connect(transfer.root(), r.host.c_str(), r.port, r.user,
                                                      r.password, r.service, this));
    if (!connection)
        return false;
    if (r.proxyUser)
        setOption(*api_, connection, wininet::kOptionProxyUsername, r.proxyUser,
                  static_cast<std::uint32_t>(std::strlen(r.proxyUser)));
    if (r.proxyPassword)
        setOption(*api_, connection, wininet::kOptionProxyPassword, r.proxyPassword,
                  static_cast<std::uint32_t>(std::strlen(r.proxyPassword)));
    if (r.service != wininet::kServiceHttp)
        return false;

    std::uint32_t flags = kRequestFlags | (r.port == 443 ? wininet::kFlagSecure : 0);
    if (r.callback) {
        HttpEventValue value;
        value.text = r.host.c_str();
        if (r.callback(HttpEvent::CookiesAllowed, value, r.context) == 0)
            flags |= wininet::kFlagNoCookies;
        if (r.callback(HttpEvent::RedirectsAllowed, value, r.context) == 0)
            flags |= wininet::kFlagNoAutoRedirect;
    }
    static const char* const kAnyType[] = {"*/*", nullptr};
    TransferHandle request(transfer,
                           api_->openRequest(connection, r.verb, r.object.c_str(),
                                             r.acceptTypes ? r.acceptTypes : kAnyType, flags, this));
    if (!request)
        return false;
    setNumberOption(*api_, request, wininet::kOptionSecurityFlags, wininet::kSecurityFlagIgnoreRevocation);

    const std::uint32_t headersLength = r.headers ? r.headersLength : 0;
    std::uint32_t optionalLength = 0;
    if (r.optional)
        optionalLength = r.optionalLength == wininet::kTerminated
                             ? static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(r.optional)))
                             : r.optionalLength;
    auto sendPlain = [&] {
        return api_->sendRequest(request, r.headers, headersLength, r.optional, optionalLength);
    };
    const bool sent = r.parts && !r.parts->empty() ? sendParts(*api_, request, *r.parts) : sendPlain();
    if (!sent)
        return false;

    std::uint32_t status = 0;
    if (queryNumber(*api_, request, wininet::kQueryStatusCodeNumber, status) && status == 407) {
        void* owner = r.window ? r.window : api_->foregroundWindow();
        if (api_->errorDialog(owner, request, wininet::kErrorIncorrectPassword, wininet::kErrorDialogFlags) ==
            wininet::kErrorForceRetry) {
            if (!sendPlain()) {
                if (api_->lastError() != wininet::kErrorClientAuthCertNeeded)
                    return false;
                setNumberOption(*api_, request, wininet::kOptionSecuritySelectClientCert, 0);
                if (!sendPlain())
                    return false;
            }
        }
    }
    std::uint32_t length = 0;
    if (queryNumber(*api_, request, wininet::kQueryContentLengthNumber, length) && r.callback) {
        HttpEventValue value;
        value.number = length;
        r.callback(HttpEvent::ContentLength, value, r.context);
    }
    return transfer.readBody(request, r.reply, r.maximum);
}

bool HttpClient::addFormField(const char* name, const char* value)
{
    String text;
    if (!text.format(kFieldFormat, name, value))
        return false;
    return appendTextPart(parts_, std::move(text));
}

bool HttpClient::addFormFile(const char* name, const char* path)
{
    try {
        FormParts added;
        added.push_back(std::make_unique<FormPart>()); // the header, filled below
        auto content = std::make_unique<FormPart>();
        if (!content->file.open(path, FileMode::Read, 0, kShareRead | kShareWrite))
            return false;
        const std::int64_t size = content->file.size();
        content->bytes = size > 0 ? content->file.map() : nullptr;
        if (!content->bytes)
            return false;
        content->length = static_cast<std::size_t>(size);
        String header;
        if (!header.format(kFileHeaderFormat, name, String(path).fileName().c_str()))
            return false;
        added[0] = textPart(std::move(header));
        added.push_back(std::move(content));
        added.push_back(textPart(String("\r\n")));
        for (auto& part : added)
            parts_.push_back(std::move(part));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool HttpClient::postForm(const HttpRequest& request)
{
    // The post takes the pending parts over, so a transfer started from its callback cannot free them.
    FormParts parts = std::move(parts_);
    parts_.clear();
    if (!appendTextPart(parts, String(kClosing)))
        return false;
    std::uint64_t total = 0;
    for (const auto& part : parts)
        total += part->length;
    for (auto& part : parts)
        part->total = total;
    parts.front()->header = kBoundaryHeader;

    HttpRequest post = request;
    post.verb = "POST";
    post.optional = nullptr;
    post.optionalLength = wininet::kTerminated;
    post.headers = nullptr;
    post.headersLength = wininet::kTerminated;
    post.parts = &parts;
    return this->request(post);
}

} // namespace nivo
