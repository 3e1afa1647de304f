#pragma once
// InternetApi: the system internet API (WinINet) as HttpClient uses it. Windows binds wininet.dll at
// run time; tests script their own; other systems have none, so every transfer there fails at binding.
#include "base/file.h"
#include "base/string.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nivo {

using InternetHandle = void*;

// The published WinINet values the client passes.
namespace wininet {
inline constexpr std::uint32_t kFlagReload = 0x80000000;
inline constexpr std::uint32_t kFlagNoCacheWrite = 0x04000000;
inline constexpr std::uint32_t kFlagSecure = 0x00800000;
inline constexpr std::uint32_t kFlagNoAutoRedirect = 0x00200000;
inline constexpr std::uint32_t kFlagNoCookies = 0x00080000;
inline constexpr std::uint32_t kFlagIgnoreRedirectToHttp = 0x8000;
inline constexpr std::uint32_t kFlagIgnoreRedirectToHttps = 0x4000;
inline constexpr std::uint32_t kFlagResynchronize = 0x800;
inline constexpr std::uint32_t kFlagNoUi = 0x200;
inline constexpr std::uint32_t kFlagPragmaNoCache = 0x100;

inline constexpr std::uint32_t kOpenTypePreconfig = 0;
inline constexpr std::uint32_t kOpenTypeProxy = 3;
inline constexpr std::uint32_t kServiceHttp = 3;

inline constexpr std::uint32_t kOptionConnectTimeout = 2;
inline constexpr std::uint32_t kOptionSendTimeout = 5;
inline constexpr std::uint32_t kOptionReceiveTimeout = 6;
inline constexpr std::uint32_t kOptionSecurityFlags = 31;
inline constexpr std::uint32_t kOptionUrl = 34;
inline constexpr std::uint32_t kOptionProxyUsername = 43;
inline constexpr std::uint32_t kOptionProxyPassword = 44;
inline constexpr std::uint32_t kOptionSecuritySelectClientCert = 47;
inline constexpr std::uint32_t kSecurityFlagIgnoreRevocation = 0x80;

inline constexpr std::uint32_t kQueryContentType = 1;
inline constexpr std::uint32_t kQueryContentLengthNumber = 0x20000005;
inline constexpr std::uint32_t kQueryStatusCodeNumber = 0x20000013;
inline constexpr std::uint32_t kQueryCustom = 65535;

inline constexpr std::uint32_t kErrorIncorrectPassword = 12014;
inline constexpr std::uint32_t kErrorForceRetry = 12032;
inline constexpr std::uint32_t kErrorClientAuthCertNeeded = 12044;
inline constexpr std::uint32_t kErrorDialogFlags = 7; // filter for errors, change options, generate data

inline constexpr std::uint32_t kSendRequestExFlags = 0x2C;
inline constexpr std::uint32_t kEndRequestFlags = 8;
inline constexpr std::uint32_t kTerminated = 0xFFFFFFFF; // a length meaning "up to the NUL"
} // namespace wininet

// One buffer of a multipart body: an owned text or a read-only view of a whole file.
struct FormPart {
    String header; // first part only: the Content-Type request header
    String text;
    File file;
    const void* bytes = nullptr;
    std::size_t length = 0;
    std::uint64_t total = 0; // the length of the whole body, in every part
};

using FormParts = std::vector<std::unique_ptr<FormPart>>;

class InternetApi {
public:
    virtual ~InternetApi() = default;

    // Loads the library and every entry point; false (and nothing held) when any is missing.
    [[nodiscard]] virtual bool load() = 0;
    virtual void unload() = 0;

    virtual InternetHandle open(const char* agent, std::uint32_t accessType, const char* proxy) = 0;
    [[nodiscard]] virtual bool setOption(InternetHandle handle, std::uint32_t option, const void* value,
                                         std::uint32_t length) = 0;
    [[nodiscard]] virtual bool queryOption(InternetHandle handle, std::uint32_t option, void* buffer,
                                           std::uint32_t& length) = 0;
    // For kQueryCustom the buffer holds the header's name on entry.
    [[nodiscard]] virtual bool queryInfo(InternetHandle request, std::uint32_t level, void* buffer,
                                         std::uint32_t& length) = 0;
    [[nodiscard]] virtual bool read(InternetHandle file, void* buffer, std::uint32_t size,
                                    std::uint32_t& read) = 0;
    [[nodiscard]] virtual bool write(InternetHandle file, const void* data, std::uint32_t size,
                                     std::uint32_t& written) = 0;
    virtual std::uint32_t errorDialog(void* window, InternetHandle request, std::uint32_t error,
                                      std::uint32_t flags) = 0;
    virtual InternetHandle connect(InternetHandle root, const char* host, std::uint16_t port,
                                   const char* user, const char* password, std::uint32_t service,
                                   void* context) = 0;
    // No accept types: the request carries none of its own.
    virtual InternetHandle openRequest(InternetHandle connection, const char* verb, const char* object,
                                       const char* const* acceptTypes, std::uint32_t flags,
                                       void* context) = 0;
    [[nodiscard]] virtual bool sendRequest(InternetHandle request, const char* headers,
                                           std::uint32_t headersLength, const void* optional,
                                           std::uint32_t optionalLength) = 0;
    // Sends the headers and the first part; the following parts are written separately.
    [[nodiscard]] virtual bool sendRequestEx(InternetHandle request, const FormParts& parts,
                                             std::uint32_t flags) = 0;
    [[nodiscard]] virtual bool endRequest(InternetHandle request, std::uint32_t flags) = 0;
    virtual void close(InternetHandle handle) = 0;
    virtual std::uint32_t lastError() = 0;
    virtual void* foregroundWindow() = 0; // the owner of the proxy-authentication dialog
};

std::unique_ptr<InternetApi> makePlatformInternetApi();

} // namespace nivo
