// WinINet, bound at run time: all nineteen entry points or none, so that a system with a partial
// library fails cleanly instead of part-way through a transfer.
#include "http/internet_api.h"

#include "base/dynamic_library.h"

#include <windows.h>

#include <wininet.h>

#include <vector>

namespace nivo {

namespace {

// The function pointers and the library behind them are the whole state. load() fills them,
// unload() clears them, and the wrappers between call straight through them, so load() must have
// returned true before a handle is opened or used. close() tests its pointer, and lastError() and
// foregroundWindow() need no binding.
class WinInetApi final : public InternetApi {
public:
    // The body runs before the members are destroyed, so library_ is still there for unload() to
    // release.
    ~WinInetApi() override { unload(); }

    bool load() override
    {
        if (!library_.load("wininet.dll"))
            return false;
        // Every lookup runs (no short cut), so that the outcome does not depend on the order.
        const bool all =
            lookup(sendRequest_, "HttpSendRequestA") & lookup(sendRequestEx_, "HttpSendRequestExA") &
            lookup(addRequestHeaders_, "HttpAddRequestHeadersA") & lookup(endRequest_, "HttpEndRequestA") &
            lookup(getCookie_, "InternetGetCookieA") & lookup(setCookie_, "InternetSetCookieA") &
            lookup(queryOption_, "InternetQueryOptionA") & lookup(open_, "InternetOpenA") &
            lookup(openRequest_, "HttpOpenRequestA") & lookup(ftpOpenFile_, "FtpOpenFileA") &
            lookup(setOption_, "InternetSetOptionA") & lookup(errorDialog_, "InternetErrorDlg") &
            lookup(queryInfo_, "HttpQueryInfoA") & lookup(connect_, "InternetConnectA") &
            lookup(writeFile_, "InternetWriteFile") & lookup(readFile_, "InternetReadFile") &
            lookup(closeHandle_, "InternetCloseHandle") & lookup(openUrl_, "InternetOpenUrlA") &
            lookup(crackUrl_, "InternetCrackUrlA");
        // One missing name discards the pointers that were found, so a false result leaves nothing
        // bound.
        if (!all)
            unload();
        return all;
    }

    void unload() override
    {
        // The pointers lead into the library's code, so they are cleared before the library is
        // released and never outlive it.
        sendRequest_ = nullptr;
        sendRequestEx_ = nullptr;
        addRequestHeaders_ = nullptr;
        endRequest_ = nullptr;
        getCookie_ = nullptr;
        setCookie_ = nullptr;
        queryOption_ = nullptr;
        open_ = nullptr;
        openRequest_ = nullptr;
        ftpOpenFile_ = nullptr;
        setOption_ = nullptr;
        errorDialog_ = nullptr;
        queryInfo_ = nullptr;
        connect_ = nullptr;
        writeFile_ = nullptr;
        readFile_ = nullptr;
        closeHandle_ = nullptr;
        openUrl_ = nullptr;
        crackUrl_ = nullptr;
        library_.unload();
    }

    InternetHandle open(const char* agent, std::uint32_t accessType, const char* proxy) override
    {
        // Null is the proxy bypass list. Flags of 0 leave out INTERNET_FLAG_ASYNC, so calls on
        // handles made from this one block until they finish.
        return open_(agent, accessType, proxy, nullptr, 0);
    }

    bool setOption(InternetHandle handle, std::uint32_t option, const void* value,
                   std::uint32_t length) override
    {
        // InternetSetOptionA takes a non-const pointer although it only reads the option, hence
        // the cast.
        return setOption_(handle, option, const_cast<void*>(value), length) != 0;
    }

    bool queryOption(InternetHandle handle, std::uint32_t option, void* buffer,
                     std::uint32_t& length) override
    {
        // DWORD is unsigned long, a different type from std::uint32_t, so the size goes through a
        // local. It is copied back on failure too: when the buffer is too small, WinINet puts the
        // needed size there, so 16 bytes offered for a 40-byte value give false and a length of
        // 40.
        DWORD size = length;
        const BOOL done = queryOption_(handle, option, buffer, &size);
        length = size;
        return done != 0;
    }

    bool queryInfo(InternetHandle request, std::uint32_t level, void* buffer, std::uint32_t& length) override
    {
        DWORD size = length;
        // The null header index asks for the first header that matches when a name occurs more
        // than once. As in queryOption(), length goes in as the buffer's size and comes back as
        // WinINet left it.
        const BOOL done = queryInfo_(request, level, buffer, &size, nullptr);
        length = size;
        return done != 0;
    }

    bool read(InternetHandle file, void* buffer, std::uint32_t size, std::uint32_t& read) override
    {
        // The end of the data is a successful read of 0 bytes, so a caller's loop has to test both
        // the result and the count.
        DWORD got = 0;
        const BOOL done = readFile_(file, buffer, size, &got);
        read = got;
        return done != 0;
    }

    bool write(InternetHandle file, const void* data, std::uint32_t size, std::uint32_t& written) override
    {
        DWORD done = 0;
        const BOOL ok = writeFile_(file, data, size, &done);
        written = done;
        return ok != 0;
    }

    std::uint32_t errorDialog(void* window, InternetHandle request, std::uint32_t error,
                              std::uint32_t flags) override
    {
        // The result is an error code, not a yes or no: ERROR_INTERNET_FORCE_RETRY, for one, asks
        // the caller to send the request again.
        return errorDialog_(static_cast<HWND>(window), request, error, flags, nullptr);
    }

    InternetHandle connect(InternetHandle root, const char* host, std::uint16_t port, const char* user,
                           const char* password, std::uint32_t service, void* context) override
    {
        // The context travels as an integer wide enough for a pointer and is handed to the status
        // callback. WinINet makes no callbacks for a handle whose context is 0.
        return connect_(root, host, port, user, password, service, 0, reinterpret_cast<DWORD_PTR>(context));
    }

    InternetHandle openRequest(InternetHandle connection, const char* verb, const char* object,
                               const char* const* acceptTypes, std::uint32_t flags, void* context) override
    {
        // The two nulls are the HTTP version, left to WinINet's default, and the referrer, so none
        // is given. A non-null acceptTypes array must end with a null pointer, as no count is
        // passed.
        return openRequest_(connection, verb, object, nullptr, nullptr, const_cast<const char**>(acceptTypes),
                            flags, reinterpret_cast<DWORD_PTR>(context));
    }

    bool sendRequest(InternetHandle request, const char* headers, std::uint32_t headersLength,
                     const void* optional, std::uint32_t optionalLength) override
    {
        // A null pointer forces its length to 0: null headers with a length of 20 go out as no
        // headers at all.
        return sendRequest_(request, headers, headers ? headersLength : 0, const_cast<void*>(optional),
                            optional ? optionalLength : 0) != 0;
    }

    bool sendRequestEx(InternetHandle request, const FormParts& parts, std::uint32_t flags) override
    {
        // front() on an empty container is undefined, so this test has to come first.
        if (parts.empty())
            return false;
        // Only the first record goes out with the headers; the caller writes the others itself, so
        // the record carries no link to them.
        const FormPart& first = *parts.front();
        // Zeroing the record also sets the fields not named below, among them the link to a next
        // record and the offset.
        INTERNET_BUFFERSA buffers{};
        buffers.dwStructSize = sizeof buffers;
        buffers.lpcszHeader = first.header.empty() ? nullptr : first.header.c_str();
        buffers.dwHeadersLength = static_cast<DWORD>(first.header.length());
        buffers.dwHeadersTotal = static_cast<DWORD>(first.header.length());
        buffers.lpvBuffer = const_cast<void*>(first.bytes);
        buffers.dwBufferLength = static_cast<DWORD>(first.length);
        // dwBufferLength covers the bytes sent now, dwBufferTotal the whole body. With a length of
        // 200 and a total of 5000, the caller still has 4800 bytes to pass to write() before it
        // calls endRequest().
        buffers.dwBufferTotal = static_cast<DWORD>(first.total);
        return sendRequestEx_(request, &buffers, nullptr, flags, 0) != 0;
    }

    bool endRequest(InternetHandle request, std::uint32_t flags) override
    {
        // Completes a request begun by sendRequestEx(), after the last write(); the response can
        // be queried and read only after that.
        return endRequest_(request, nullptr, flags, 0) != 0;
    }

    void close(InternetHandle handle) override
    {
        // Once unloaded there is no function to call, so closing a handle then does nothing.
        if (closeHandle_)
            closeHandle_(handle);
    }

    // The value belongs to the calling thread and later system calls may overwrite it, so read it
    // straight after the call that failed.
    std::uint32_t lastError() override { return GetLastError(); }

    void* foregroundWindow() override { return GetForegroundWindow(); }

private:
    // The pointer type is deduced from the member passed in. The bool results are joined with & in
    // load(), which evaluates both sides, unlike &&.
    template <typename Function> bool lookup(Function& function, const char* name)
    {
        function = library_.function<Function>(name);
        return function != nullptr;
    }

    DynamicLibrary library_;
    // decltype takes signature and calling convention from the SDK header without evaluating the
    // name, so these members create no link-time need for wininet.
    decltype(&HttpSendRequestA) sendRequest_ = nullptr;
    decltype(&HttpSendRequestExA) sendRequestEx_ = nullptr;
    decltype(&HttpAddRequestHeadersA) addRequestHeaders_ = nullptr;
    decltype(&HttpEndRequestA) endRequest_ = nullptr;
    decltype(&InternetGetCookieA) getCookie_ = nullptr;
    decltype(&InternetSetCookieA) setCookie_ = nullptr;
    decltype(&InternetQueryOptionA) queryOption_ = nullptr;
    decltype(&InternetOpenA) open_ = nullptr;
    decltype(&HttpOpenRequestA) openRequest_ = nullptr;
    decltype(&FtpOpenFileA) ftpOpenFile_ = nullptr;
    decltype(&InternetSetOptionA) setOption_ = nullptr;
    decltype(&InternetErrorDlg) errorDialog_ = nullptr;
    decltype(&HttpQueryInfoA) queryInfo_ = nullptr;
    decltype(&InternetConnectA) connect_ = nullptr;
    decltype(&InternetWriteFile) writeFile_ = nullptr;
    decltype(&InternetReadFile) readFile_ = nullptr;
    decltype(&InternetCloseHandle) closeHandle_ = nullptr;
    decltype(&InternetOpenUrlA) openUrl_ = nullptr;
    decltype(&InternetCrackUrlA) crackUrl_ = nullptr;
};

} // namespace

std::unique_ptr<InternetApi> makePlatformInternetApi()
{
    // The object comes back unbound; its load() must succeed before a session is opened.
    return std::make_unique<WinInetApi>();
}

} // namespace nivo
