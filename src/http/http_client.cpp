/*
 * Runs HTTP transfers through InternetApi: a GET into a String, a download to a file, and a
 * general request that can post form parts. Each of them builds a Transfer, which opens the root,
 * connection and request handles in that order and passes its system calls to a Calls object.
 * Calls normally runs them on a thread of its own, so cancel() can end the wait while a call is
 * still stuck. Calls and SharedApi are held by shared_ptr, so the last owner closes the handles
 * and releases the library. Form parts gather in parts_ until postForm takes them or a transfer
 * ends.
 */
#include "http/http_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace nivo {

namespace {

// One byte more than kReadBlock. readBody asks for up to kReadBlock bytes, so get and request
// allocate this much first; download allocates only kDownloadBlock, which is also the most that
// downloadBody asks for.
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
// The boundary of the two formats above with two more dashes at its end, which closes a multipart
// body. All three texts must carry the same boundary.
constexpr const char* kClosing = "-------------------------------1234567890123--\r\n";

std::unique_ptr<FormPart> textPart(String&& text)
{
    auto part = std::make_unique<FormPart>();
    part->text = std::move(text);
    // The pointer is taken after the text has moved into the part. The part lives on the heap, so
    // moving its unique_ptr between vectors leaves the pointer valid.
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
void setNumberOption(InternetApi& api, InternetHandle handle, std::uint32_t option, std::uint32_t number)
{
    static_cast<void>(api.setOption(handle, option, &number, sizeof number));
}

// Set on every handle of a transfer: some systems take them over from the parent handle, others
// only honour those set on the connection or the request itself.
void setTimeouts(InternetApi& api, InternetHandle handle, std::uint32_t connectTimeout,
                 std::uint32_t receiveTimeout)
{
    setNumberOption(api, handle, wininet::kOptionConnectTimeout, connectTimeout);
    setNumberOption(api, handle, wininet::kOptionSendTimeout, receiveTimeout);
    setNumberOption(api, handle, wininet::kOptionReceiveTimeout, receiveTimeout);
}

// A text argument kept by a call that may outlive its caller; none stays none.
class Text {
public:
    explicit Text(const char* text) : set_(text != nullptr), text_(text ? text : "") {}
    const char* get() const { return set_ ? text_.c_str() : nullptr; }

private:
    bool set_;
    std::string text_;
};

} // namespace

int acceptAllEvents(HttpEvent /*event*/, HttpEventValue& /*value*/, void* /*context*/)
{
    // 1 satisfies both kinds of question: events that go on for any answer but 0, and
    // CookiesAllowed in get and download, which asks for exactly 1.
    return 1;
}

namespace {

// "host" or "host:port" into the target; false for a bad port or an empty host.
bool parseAuthority(std::string_view authority, HttpUrl& target)
{
    const std::size_t colon = authority.rfind(':');
    // A colon starts the port only when no ']' follows it: in "[::1]:8080" the last colon does,
    // while in "[::1]" it lies inside the address and the whole text is the host.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        // At most five digits, so stoul cannot overflow. 65536 passes here and fails the range
        // check below; "host:" fails as empty.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const unsigned long port = std::stoul(std::string(digits));
        if (port == 0 || port > 65535)
            return false;
        target.port = static_cast<std::uint16_t>(port);
        authority = authority.substr(0, colon);
    }
    target.host = std::string(authority);
    return !target.host.empty();
}

} // namespace

bool parseHttpUrl(const char* url, HttpUrl& target)
{
    // A null URL is read as empty and fails at the scheme. On false the target may already hold
    // the secure flag and the default port, so use it only on true.
    const std::string_view text(url ? url : "");
    const String scheme(url ? url : "");
    const bool secure = scheme.compareNoCaseN("https://", 8) == 0;
    if (!secure && scheme.compareNoCaseN("http://", 7) != 0)
        return false;
    std::string_view rest = text.substr(secure ? 8 : 7);
    // The fragment goes first, so that a '/' or '?' behind the '#' is not taken for the start of
    // the object. Without a '#', find gives npos and substr keeps everything.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t objectStart = std::min(rest.find('/'), rest.find('?'));
    const std::string_view authority = rest.substr(0, objectStart);
    if (authority.find('@') != std::string_view::npos) // no user names or passwords in URLs
        return false;
    target.secure = secure;
    target.port = secure ? 443 : 80;
    if (!parseAuthority(authority, target))
        return false;
    const std::string_view object = objectStart == std::string_view::npos ? "" : rest.substr(objectStart);
    // Built by characters: GCC 12 at -O3 takes a copied literal here for an overlapping one (-Wrestrict).
    target.object.clear();
    if (object.empty() || object[0] != '/')
        target.object.push_back('/');
    target.object.append(object.data(), object.size());
    return true;
}

// The internet API and how many transfers hold it bound, shared with the call threads, so that a
// call a cancel has left waiting keeps the library loaded until it returns.
struct HttpClient::SharedApi {
    explicit SharedApi(std::unique_ptr<InternetApi> api) : api(std::move(api)) {}

    // The first binding loads the library; the last release unloads it.
    bool bind()
    {
        // The lock is held while the library loads, so a second transfer waits and finds it ready.
        // Two overlapping transfers count 1, 2, 1, 0, with one load and one unload. A failed load
        // leaves the count at 0, and the next transfer tries again.
        const std::lock_guard<std::mutex> guard(lock);
        if (!api)
            return false;
        if (bindings == 0 && !api->load())
            return false;
        ++bindings;
        return true;
    }
    void release()
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (--bindings == 0)
            api->unload();
    }

    std::mutex lock;
    std::unique_ptr<InternetApi> api;
    int bindings = 0;
};

// The system calls of one transfer, made on a thread of their own while the transfer waits. What
// the calls use lives here: the bound API, the handles and the buffers they fill. Whoever lets go of
// it last - the transfer, or a call thread that a cancel has left waiting on the server - closes
// the handles (newest first, so no child is closed after its parent) and releases the binding.
class HttpClient::Calls : public std::enable_shared_from_this<HttpClient::Calls> {
public:
    using Call = std::function<bool(InternetApi& api, Calls& calls)>;

    explicit Calls(std::shared_ptr<SharedApi> api) : api_(std::move(api)), bound_(api_->bind()) {}
    ~Calls()
    {
        // This may run on the call thread, when a cancelled call was the last owner. The handles
        // must go before release(), which can unload the library that closes them.
        while (!handles_.empty())
            closeNewest(*api_->api);
        if (bound_)
            api_->release();
    }
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

    bool bound() const { return bound_; }

    // Runs `call` on the call thread and waits for it; false when it failed or a cancel ended the
    // wait (then no later call runs). `call` may keep only what it owns and this object.
    bool run(Call call)
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (cancelled_)
            return false;
        // The thread starts with the first call and serves the later ones. It blocks on lock_,
        // held here, until the wait below lets it in.
        if (!thread_.joinable() && !startThread()) {
            lock.unlock(); // no thread to spare: the call runs here, beyond the reach of a cancel
            return call(*api_->api, *this);
        }
        call_ = std::move(call);
        // A done_ left over from the previous call would end the wait at once with the old result.
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_ || cancelled_; });
        // A call that finished just as the cancel came still gives its own result; the next run()
        // then stops at cancelled_.
        if (done_)
            return result_;
        // The call thread may still be inside the call, so finish() must not join it.
        abandoned_ = true;
        return false;
    }

    // Any thread: the transfer stops waiting.
    void cancel()
    {
        const std::lock_guard<std::mutex> lock(lock_);
        cancelled_ = true;
        changed_.notify_all();
    }

    // The transfer's end: an idle call thread ends now, a waiting one when its call returns.
    void finish()
    {
        bool waiting = false;
        {
            // The lock must be free again before the join, because the call thread needs it to see
            // quitting_.
            const std::lock_guard<std::mutex> lock(lock_);
            quitting_ = true;
            waiting = abandoned_;
            changed_.notify_all();
        }
        if (!thread_.joinable())
            return;
        // A std::thread destroyed while joinable ends the program, so it is joined or detached
        // here. The detached one keeps this object alive through its shared_ptr; a join would wait
        // as long as the server does.
        if (waiting)
            thread_.detach();
        else
            thread_.join();
    }

    // What the calls fill and keep; touched only by the running call, or by the transfer between
    // calls.
    void keep(InternetHandle handle) { handles_.push_back(handle); }
    // The handles form a stack of root, connection and request, so the newest is the one the next
    // step works on. It is null before the first.
    InternetHandle newest() const { return handles_.empty() ? nullptr : handles_.back(); }
    void closeNewest(InternetApi& api)
    {
        api.close(handles_.back());
        handles_.pop_back();
    }
    bool allocateBuffer(std::size_t size)
    {
        buffer_.reset(new (std::nothrow) char[size]);
        return buffer_ != nullptr;
    }
    char* buffer() { return buffer_.get(); }
    // Results land here and not in the caller's variables: an abandoned call may still write after
    // run() has returned and the caller's stack is gone.
    char text[1024] = {};
    std::uint32_t number = 0;

private:
    bool startThread()
    {
        try {
            // The thread's shared_ptr keeps this object alive after the transfer lets go.
            // shared_from_this() needs an object already held by a shared_ptr, as make_shared in
            // Transfer provides.
            thread_ = std::thread(serve, shared_from_this());
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    static void serve(const std::shared_ptr<Calls>& self) { self->serveCalls(); }

    void serveCalls()
    {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            // A waiting call goes before quitting_, so one handed over just before a cancel is
            // still run before the thread ends.
            changed_.wait(lock, [this] { return call_ || quitting_; });
            if (!call_)
                return;
            const Call call = std::move(call_);
            // A moved-from std::function may still test true, so it is emptied by hand; otherwise
            // the next wait could take it for a new call.
            call_ = nullptr;
            // The call runs unlocked, or cancel() would block until the server answers.
            lock.unlock();
            const bool result = call(*api_->api, *this);
            lock.lock();
            result_ = result;
            done_ = true;
            changed_.notify_all();
        }
    }

    std::shared_ptr<SharedApi> api_;
    bool bound_;
    std::vector<InternetHandle> handles_;
    std::unique_ptr<char[]> buffer_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    Call call_;
    bool done_ = false;
    bool result_ = false;
    bool cancelled_ = false;
    bool abandoned_ = false;
    bool quitting_ = false;
};

// One transfer: binds the internet API for its run and opens its handles through its calls. On
// leaving it frees the client's pending parts (a post has taken its own by then).
class HttpClient::Transfer {
public:
    // calls_ is declared before enlisted_, which needs it. A failed binding skips enlist(); either
    // failure leaves enlisted_ false, and open() then refuses to start.
    explicit Transfer(HttpClient& client)
        : client_(client), calls_(std::make_shared<Calls>(client.api_)),
          enlisted_(calls_->bound() && client.enlist(calls_.get()))
    {
    }
    ~Transfer()
    {
        // cancel() uses the raw pointer from the running list, so it must leave the list before
        // the shared_ptr is let go.
        if (enlisted_)
            client_.dismiss(calls_.get());
        calls_->finish();
        client_.parts_.clear();
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Opens the root handle; through the proxy when its text is not empty.
    bool open(const char* agent, const char* proxy, std::int32_t connectTimeout)
    {
        if (!enlisted_)
            return false;
        // -1 asks for the default time-out. The value is set before the first handle is opened, as
        // keepHandle applies it to that handle and the later ones.
        connectTimeout_ = connectTimeout == -1 ? kConnectTimeout : static_cast<std::uint32_t>(connectTimeout);
        const bool viaProxy = proxy && *proxy;
        // The lambda owns copies of its texts, here and in the steps below, because after a cancel
        // it may run on when the caller's strings are gone.
        return keepHandle(
            [agent = Text(agent), viaProxy, proxy = Text(viaProxy ? proxy : nullptr)](InternetApi& api) {
                return api.open(agent.get(), viaProxy ? wininet::kOpenTypeProxy : wininet::kOpenTypePreconfig,
                                proxy.get());
            });
    }

    bool connect(const char* host, std::uint16_t port, const char* user, const char* password,
                 std::uint32_t service, void* context)
    {
        const InternetHandle root = calls_->newest();
        return keepHandle([root, host = Text(host), port, user = Text(user), password = Text(password),
                           service, context](InternetApi& api) {
            return api.connect(root, host.get(), port, user.get(), password.get(), service, context);
        });
    }

    bool openRequest(const char* verb, const char* object, const char* const* acceptTypes,
                     std::uint32_t flags, void* context)
    {
        const InternetHandle connection = calls_->newest();
        std::vector<std::string> types;
        for (const char* const* type = acceptTypes; type && *type; ++type)
            types.emplace_back(*type);
        const bool anyTypes = acceptTypes != nullptr;
        return keepHandle([connection, verb = Text(verb), object = Text(object), types, anyTypes, flags,
                           context](InternetApi& api) {
            // The pointer list is built inside the call, from the strings the lambda itself owns;
            // pointers taken outside would refer to the local vector, which a cancelled call can
            // outlive. The null marks the end.
            std::vector<const char*> list;
            list.reserve(types.size() + 1);
            for (const std::string& type : types)
                list.push_back(type.c_str());
            list.push_back(nullptr);
            return api.openRequest(connection, verb.get(), object.get(), anyTypes ? list.data() : nullptr,
                                   flags, context);
        });
    }

    bool setTextOption(std::uint32_t option, const char* value)
    {
        const InternetHandle handle = calls_->newest();
        return calls_->run([handle, option, value = std::string(value)](InternetApi& api, Calls&) {
            return api.setOption(handle, option, value.data(), static_cast<std::uint32_t>(value.size()));
        });
    }

    bool setNumber(std::uint32_t option, std::uint32_t number)
    {
        const InternetHandle handle = calls_->newest();
        return calls_->run([handle, option, number](InternetApi& api, Calls&) {
            // A refused option still counts as success; false from this method means that a cancel
            // ended the wait.
            setNumberOption(api, handle, option, number);
            return true;
        });
    }

    bool send(const char* headers, std::uint32_t headersLength, const void* optional,
              std::uint32_t optionalLength)
    {
        const InternetHandle request = calls_->newest();
        const bool withHeaders = headers != nullptr;
        std::string headerText = !headers ? ""
                                 : headersLength == wininet::kTerminated
                                     ? std::string(headers)
                                     : std::string(headers, headersLength);
        const bool withOptional = optional != nullptr;
        std::string data =
            withOptional ? std::string(static_cast<const char*>(optional), optionalLength) : "";
        return calls_->run([request, withHeaders, headerText = std::move(headerText), headersLength,
                            withOptional, data = std::move(data)](InternetApi& api, Calls&) {
            return api.sendRequest(request, withHeaders ? headerText.c_str() : nullptr,
                                   withHeaders ? headersLength : 0, withOptional ? data.data() : nullptr,
                                   static_cast<std::uint32_t>(data.size()));
        });
    }

    // The headers with the first part, the other parts written whole, then the end of the request.
    bool sendParts(const std::shared_ptr<const FormParts>& parts)
    {
        const InternetHandle request = calls_->newest();
        return calls_->run([request, parts](InternetApi& api, Calls&) {
            // Part 0 goes out with the headers, so the loop below starts at 1. The lambda shares
            // ownership of the parts, which keeps their bytes in memory even for a write that
            // outlasts the transfer.
            if (!api.sendRequestEx(request, *parts, wininet::kSendRequestExFlags))
                return false;
            for (std::size_t i = 1; i < parts->size(); ++i) {
                const auto length = static_cast<std::uint32_t>((*parts)[i]->length);
                std::uint32_t written = 0;
                if (!api.write(request, (*parts)[i]->bytes, length, written) || written != length)
                    return false;
            }
            return api.endRequest(request, wininet::kEndRequestFlags);
        });
    }

    bool queryNumber(std::uint32_t level, std::uint32_t& number)
    {
        const InternetHandle request = calls_->newest();
        const bool done = calls_->run([request, level](InternetApi& api, Calls& calls) {
            std::uint32_t length = sizeof calls.number;
            return api.queryInfo(request, level, &calls.number, length);
        });
        if (done)
            number = calls_->number;
        return done;
    }

    // A header's text (for kQueryCustom, `name` names it), or the final URL with `url` set.
    bool queryText(std::uint32_t level, const char* name, std::string& text, bool url = false)
    {
        const InternetHandle request = calls_->newest();
        const bool done =
            calls_->run([request, level, name = std::string(name), url](InternetApi& api, Calls& calls) {
                // The buffer goes both ways: the header's name in, its value out. Copying and
                // asking for at most 1023 of the 1024 bytes leaves room for the zero at the end.
                std::memset(calls.text, 0, sizeof calls.text);
                std::strncpy(calls.text, name.c_str(), sizeof calls.text - 1);
                std::uint32_t size = sizeof calls.text - 1;
                return url ? api.queryOption(request, wininet::kOptionUrl, calls.text, size)
                           : api.queryInfo(request, level, calls.text, size);
            });
        if (done)
            text = calls_->text;
        return done;
    }

    // Reads up to `size` bytes into `buffer()`.
    bool read(std::uint32_t size, std::uint32_t& got)
    {
        const InternetHandle request = calls_->newest();
        const bool done = calls_->run([request, size](InternetApi& api, Calls& calls) {
            return api.read(request, calls.buffer(), size, calls.number);
        });
        // A failed read reports 0 bytes, so nothing left in number from an earlier call is taken
        // for data.
        got = done ? calls_->number : 0;
        return done;
    }
    const char* buffer() { return calls_->buffer(); }
    bool allocateBuffer(std::size_t size) { return calls_->allocateBuffer(size); }

    // The request, for the proxy-authentication dialog shown between two calls.
    InternetHandle request() const { return calls_->newest(); }

    // Reads until the end or `maximum` bytes; true when at least one read succeeded. Without a
    // maximum, a reply longer than kMaxReplyBytes fails and leaves `reply` empty.
    bool readBody(String* reply, std::uint32_t maximum)
    {
        bool result = false;
        std::uint32_t left = maximum;
        std::uint64_t total = 0;
        for (;;) {
            // With a maximum of 100000 the first read asks for 65537 bytes; if they all come,
            // 34463 are left and the next read asks for just those. With 0 it asks for the full
            // block each time.
            const std::uint32_t want = maximum != 0 && left < kReadBlock ? left : kReadBlock;
            std::uint32_t got = 0;
            if (!read(want, got))
                break;
            result = true;
            if (got == 0)
                break;
            total += got;
            // Checked before the append, so the reply never grows past the limit. With a maximum
            // set, the maximum alone bounds it.
            if (maximum == 0 && total > kMaxReplyBytes) {
                if (reply)
                    reply->clear();
                return false;
            }
            if (reply && !reply->append(buffer(), got))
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
    // Runs a call that opens a handle; the handle is kept and given the time-outs.
    template <typename Open> bool keepHandle(Open open)
    {
        // Copied out now: the lambda may run after this transfer and the client are gone, so it
        // must not reach them through this.
        const std::uint32_t connectTimeout = connectTimeout_;
        const std::uint32_t receiveTimeout = client_.receiveTimeout_;
        return calls_->run(
            [open = std::move(open), connectTimeout, receiveTimeout](InternetApi& api, Calls& calls) {
                const InternetHandle handle = open(api);
                if (!handle)
                    return false;
                // Kept inside the call, so that a handle opened after a cancel is still closed by
                // ~Calls.
                calls.keep(handle);
                setTimeouts(api, handle, connectTimeout, receiveTimeout);
                return true;
            });
    }

    HttpClient& client_;
    std::shared_ptr<Calls> calls_;
    bool enlisted_;
    std::uint32_t connectTimeout_ = kConnectTimeout;
};

namespace {

// Whether the download goes on after the event: without a callback it always does.
bool allowed(const DownloadRequest& request, HttpEvent event, HttpEventValue& value)
{
    return !request.callback || request.callback(event, value, request.context) != 0;
}

} // namespace

// The header events, the resume question and the file; then the body in blocks.
bool HttpClient::downloadBody(Transfer& transfer, const DownloadRequest& request, std::uint32_t& status)
{
    const HttpEventCallback callback = request.callback;
    HttpEventValue value;
    value.path = request.destination.c_str();
    // A status that cannot be read does not stop the download; one that can must be 200, or 206
    // for a partial reply.
    if (transfer.queryNumber(wininet::kQueryStatusCodeNumber, status) && status != 200 && status != 206)
        return false;
    if (callback) {
        const struct {
            HttpEvent event;
            std::uint32_t level;
            const char* name;
        } headers[] = {{HttpEvent::ContentDisposition, wininet::kQueryCustom, "Content-Disposition"},
                       {HttpEvent::ContentType, wininet::kQueryContentType, ""}};
        for (const auto& header : headers) {
            std::string text;
            if (!transfer.queryText(header.level, header.name, text))
                continue;
            value.text = text.c_str();
            if (!allowed(request, header.event, value))
                return false;
        }
    }
    // The callback answers through flag: 1 continues at the end of the file, any other value
    // writes from its beginning.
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
    const bool lengthKnown = transfer.queryNumber(wininet::kQueryContentLengthNumber, length);
    // A request with a maximum takes only the first part of a longer file, so its length is no
    // reason to refuse. Without one, a known length above sizeLimit fails before any body byte is
    // written.
    const std::uint64_t limit = request.maximum != 0 ? request.maximum : request.sizeLimit;
    if (lengthKnown && request.maximum == 0 && length > limit)
        return false;
    // Not when resuming: truncating to the length of this reply could cut off bytes the file
    // already holds. The last seek returns to the start, where the body belongs.
    if (lengthKnown && resume != 1) { // one allocation of the whole file up front
        output.seek(length, SeekOrigin::Begin);
        output.truncate();
        output.seek(0, SeekOrigin::Begin);
    }
    if (callback) {
        // This is 0 when the length is unknown. The answer to ContentLength is ignored; FinalUrl
        // can still stop the download.
        value.number = length;
        callback(HttpEvent::ContentLength, value, request.context);
        std::string url;
        if (!transfer.queryText(0, "", url, true))
            url.clear();
        value.text = url.c_str();
        if (!allowed(request, HttpEvent::FinalUrl, value))
            return false;
    }

    bool result = false;
    std::uint64_t written = 0;
    std::uint32_t left = request.maximum;
    for (;;) {
        const std::uint32_t want = request.maximum != 0 && left < kDownloadBlock ? left : kDownloadBlock;
        std::uint32_t got = 0;
        // An empty body ends here with result still false, so it counts as failed. A read that
        // fails after some data leaves it true, and the length check after the loop decides.
        if (!transfer.read(want, got) || got == 0)
            break;
        // written never passes limit, so the subtraction cannot wrap. With a limit of 5000 and
        // 4096 written, a block of 904 bytes passes and one of 905 fails.
        if (got > limit - written || !output.write(transfer.buffer(), got)) {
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
    // With a length of 5000 and no maximum, 4096 bytes fail; with a maximum of 2000, 2000 are
    // enough. Without a known length there is nothing to compare, and the result of the loop
    // stands.
    if (lengthKnown && written < expected)
        result = false;
    // End also follows a failed loop. Its answer can turn success into failure, not the reverse.
    if (!allowed(request, HttpEvent::End, value))
        result = false;
    return result;
}

HttpClient::HttpClient() : HttpClient(makePlatformInternetApi()) {}

HttpClient::HttpClient(std::unique_ptr<InternetApi> api) : api_(std::make_shared<SharedApi>(std::move(api)))
{
}

HttpClient::~HttpClient() = default;

// False once cancelled: the transfer does not start.
bool HttpClient::enlist(Calls* calls)
{
    const std::lock_guard<std::mutex> lock(runningLock_);
    // Test and entry happen under one lock, so a cancel either is seen here or finds the transfer
    // in the list.
    if (cancelled_)
        return false;
    running_.push_back(calls);
    return true;
}

void HttpClient::dismiss(Calls* calls)
{
    const std::lock_guard<std::mutex> lock(runningLock_);
    // erase needs a real element, so this is only for a transfer that enlist() accepted.
    running_.erase(std::find(running_.begin(), running_.end(), calls));
}

void HttpClient::cancel()
{
    const std::lock_guard<std::mutex> lock(runningLock_);
    cancelled_ = true;
    // The lock is held throughout: a transfer must pass dismiss() before it ends, so the pointers
    // stay valid. runningLock_ is taken before the transfer's own lock_; keep that order.
    for (Calls* calls : running_)
        calls->cancel();
}

void HttpClient::resume()
{
    const std::lock_guard<std::mutex> lock(runningLock_);
    // Lets new transfers start; those already cancelled keep their own flag and stay cancelled.
    cancelled_ = false;
}

// Opens the URL's host and the request for its object; on an https URL with the secure flag.
bool HttpClient::openUrl(Transfer& transfer, const HttpUrl& target, std::uint32_t flags)
{
    return transfer.connect(target.host.c_str(), target.port, nullptr, nullptr, wininet::kServiceHttp,
                            nullptr) &&
           transfer.openRequest("GET", target.object.c_str(), nullptr,
                                flags | (target.secure ? wininet::kFlagSecure : 0), nullptr);
}

bool HttpClient::get(const char* url, const char* agent, String& reply, std::uint32_t maximum,
                     const char* proxy, HttpEventCallback callback, void* context)
{
    reply.clear();
    Transfer transfer(*this);
    HttpUrl target;
    if (!transfer.open(agent, proxy, -1) || !transfer.allocateBuffer(kReadBufferSize) ||
        !parseHttpUrl(url, target))
        return false;
    std::uint32_t flags = kGetFlags;
    if (callback) {
        HttpEventValue value;
        value.text = url;
        // Only the answer 1 lifts the no-cookies flag; without a callback kGetFlags stays as it
        // is. request() asks the other way round: there 0 sets the flag.
        if (callback(HttpEvent::CookiesAllowed, value, context) == 1)
            flags &= ~wininet::kFlagNoCookies;
    }
    if (!openUrl(transfer, target, flags))
        return false;
    // After the proxy-authentication dialog the request is sent again, with what the user entered.
    for (int sending = 1; sending <= 2; ++sending) {
        std::uint32_t status = 0;
        if (!transfer.send(kAcceptHeaders, wininet::kTerminated, nullptr, 0) ||
            !transfer.queryNumber(wininet::kQueryStatusCodeNumber, status))
            return false;
        if (status == 200 || status == 206)
            return transfer.readBody(&reply, maximum);
        if (status != 407)
            return false;
        const std::uint32_t answer =
            api_->api->errorDialog(api_->api->foregroundWindow(), transfer.request(),
                                   wininet::kErrorIncorrectPassword, wininet::kErrorDialogFlags);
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
        // The inner block makes the transfer end and leave the running list before the Failed
        // event and the deletion below.
        Transfer transfer(*this);
        HttpUrl target;
        if (transfer.open(request.agent.c_str(), request.proxy, request.connectTimeout) &&
            transfer.allocateBuffer(kDownloadBlock) && parseHttpUrl(request.url.c_str(), target)) {
            std::uint32_t flags = kDownloadFlags;
            HttpEventValue value;
            value.text = request.url.c_str();
            if (request.callback && request.callback(HttpEvent::CookiesAllowed, value, request.context) == 1)
                flags &= ~wininet::kFlagNoCookies;
            if (openUrl(transfer, target, flags) &&
                transfer.send(request.headers, request.headersLength, nullptr, 0))
                result = downloadBody(transfer, request, status);
        }
    }
    if (!result) {
        // The file is deleted unless the callback sets flag to something other than 1, for
        // instance to keep it for a later resume. number holds the HTTP status, or 0 when none was
        // read.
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
    if (!transfer.open(r.agent.c_str(), r.proxy, r.connectTimeout) ||
        !transfer.allocateBuffer(kReadBufferSize))
        return false;
    if (!transfer.connect(r.host.c_str(), r.port, r.user, r.password, r.service, this))
        return false;
    // The newest handle is the connection here, so the proxy's user and password are set on it
    // before the request is opened. A refusal is ignored.
    if (r.proxyUser)
        static_cast<void>(transfer.setTextOption(wininet::kOptionProxyUsername, r.proxyUser));
    if (r.proxyPassword)
        static_cast<void>(transfer.setTextOption(wininet::kOptionProxyPassword, r.proxyPassword));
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
    if (!transfer.openRequest(r.verb, r.object.c_str(), r.acceptTypes ? r.acceptTypes : kAnyType, flags,
                              this))
        return false;
    static_cast<void>(
        transfer.setNumber(wininet::kOptionSecurityFlags, wininet::kSecurityFlagIgnoreRevocation));

    const std::uint32_t headersLength = r.headers ? r.headersLength : 0;
    std::uint32_t optionalLength = 0;
    // kTerminated data is measured with strlen and so ends at its first zero byte; binary data
    // needs its real length.
    if (r.optional)
        optionalLength = r.optionalLength == wininet::kTerminated
                             ? static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(r.optional)))
                             : r.optionalLength;
    auto sendPlain = [&] { return transfer.send(r.headers, headersLength, r.optional, optionalLength); };
    const bool sent = r.parts && !r.parts->empty() ? transfer.sendParts(r.parts) : sendPlain();
    if (!sent)
        return false;

    std::uint32_t status = 0;
    if (transfer.queryNumber(wininet::kQueryStatusCodeNumber, status) && status == 407) {
        void* owner = r.window ? r.window : api_->api->foregroundWindow();
        if (api_->api->errorDialog(owner, transfer.request(), wininet::kErrorIncorrectPassword,
                                   wininet::kErrorDialogFlags) == wininet::kErrorForceRetry) {
            if (!sendPlain()) {
                if (api_->api->lastError() != wininet::kErrorClientAuthCertNeeded)
                    return false;
                static_cast<void>(transfer.setNumber(wininet::kOptionSecuritySelectClientCert, 0));
                if (!sendPlain())
                    return false;
            }
        }
    }
    std::uint32_t length = 0;
    if (transfer.queryNumber(wininet::kQueryContentLengthNumber, length) && r.callback) {
        HttpEventValue value;
        value.number = length;
        r.callback(HttpEvent::ContentLength, value, r.context);
    }
    // An error status is not turned into a failure here: the page of a 404 is read into the reply,
    // and the result is true once a read has succeeded.
    return transfer.readBody(r.reply, r.maximum);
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
        // Collected apart, so a file that cannot be opened or mapped leaves parts_ as it was.
        // Three parts go in, in this order: header, content, line break.
        FormParts added;
        added.push_back(std::make_unique<FormPart>()); // the header, filled below
        auto content = std::make_unique<FormPart>();
        if (!content->file.open(path, FileMode::Read, 0, kShareRead | kShareWrite))
            return false;
        const std::int64_t size = content->file.size();
        // An empty file is not mapped and makes the call fail.
        content->bytes = size > 0 ? content->file.map() : nullptr;
        if (!content->bytes)
            return false;
        content->length = static_cast<std::size_t>(size);
        String header;
        if (!header.format(kFileHeaderFormat, name, String(path).fileName().c_str()))
            return false;
        added[0] = textPart(std::move(header));
        added.push_back(std::move(content));
        // The line break ends the file's data, so the next boundary starts on its own line.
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
    auto parts = std::make_shared<FormParts>(std::move(parts_));
    parts_.clear();
    // The closing part also makes sure that there is a first part, so front() below is valid even
    // without any fields.
    if (!appendTextPart(*parts, String(kClosing)))
        return false;
    // Summed once the closing part is in, then written into each part: parts of 150, 5000, 2 and
    // 50 bytes all get a total of 5202.
    std::uint64_t total = 0;
    for (const auto& part : *parts)
        total += part->length;
    for (auto& part : *parts)
        part->total = total;
    parts->front()->header = kBoundaryHeader;

    // The copy keeps the caller's host, object and callback, while method, body and headers are
    // replaced. request() counts null headers as length 0, so the kTerminated beside them has no
    // effect.
    HttpRequest post = request;
    post.verb = "POST";
    post.optional = nullptr;
    post.optionalLength = wininet::kTerminated;
    post.headers = nullptr;
    post.headersLength = wininet::kTerminated;
    post.parts = std::move(parts);
    return this->request(post);
}

} // namespace nivo
