#pragma once
// IpEchoAddressLookup: the traffic model's ExternalAddressLookup over two HTTP IP-echo services. The
// sampler calls it on its own thread, outside every lock.
#include "base/string.h"
#include "http/http_client.h"
#include "model/traffic_model.h"

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>

namespace nivo {

class SettingsStore;

// What the lookup needs from the HTTP client: the body of a GET answered with 200 or 206 (no agent,
// no proxy). 1 with the body, 0 on any failure.
class UrlFetcher {
public:
    virtual ~UrlFetcher() = default;
    virtual int get(const char* url, String& body) = 0;
    // Any thread: ends a transfer waiting on the server and fails every later one.
    virtual void cancel() {}
};

// The program's HTTP client.
class HttpUrlFetcher final : public UrlFetcher {
public:
    int get(const char* url, String& body) override;
    void cancel() override { client_.cancel(); }

private:
    HttpClient client_;
};

// The two services' host names ("host" or "host:port"). An empty host is never asked.
struct IpEchoHosts {
    String echoPage; // endpoint A: "/" answers a page holding "current ip address: " and the address
    String bareEcho; // endpoint B: "/ip.php" answers the bare address
};

// The settings value that overrides the build-time hosts: "<A>;<B>". It is only read.
inline constexpr const char* kIpEchoHostsValue = "IpEchoHosts";

IpEchoHosts parseIpEchoHosts(std::string_view text);
// The build-time default (CMake's NIVO_IP_ECHO_HOSTS) unless the settings hold the value.
IpEchoHosts configuredIpEchoHosts(SettingsStore* settings);

class IpEchoAddressLookup final : public ExternalAddressLookup {
public:
    using Draw = std::function<int()>; // one pseudo-random number
    using Pause = std::function<void(unsigned milliseconds)>;

    // Over the program's HTTP client.
    explicit IpEchoAddressLookup(IpEchoHosts hosts);
    IpEchoAddressLookup(UrlFetcher& fetcher, IpEchoHosts hosts, Draw draw = {}, Pause pause = {});

    // Set before the sampler starts (the settings that may name the hosts open after construction).
    void setHosts(IpEchoHosts hosts) { hosts_ = std::move(hosts); }
    // The hosts are taken from these settings (configuredIpEchoHosts) as the first lookup starts, on
    // the sampler's thread: the program opens its settings only after this object is made.
    void readHostsAtFirstLookup(SettingsStore* settings) { hostSettings_ = settings; }

    // True with the address; false when both services fail.
    bool lookup(String& address) override;
    // Any thread: no service is asked any more, and a transfer waiting on one ends.
    void cancel() override
    {
        cancelled_.store(true);
        fetcher_.cancel();
    }

    // The address in a reply: after the marker (found ignoring case) when there is one, cut at the
    // first '<', CR and LF, without trailing blanks. False when the marker is missing or nothing is left.
    static bool extractAddress(std::string_view body, const char* marker, String& address);

private:
    bool fetch(const String& host, const char* path, const char* marker, String& address);

    HttpUrlFetcher httpFetcher_;
    UrlFetcher& fetcher_;
    IpEchoHosts hosts_;
    SettingsStore* hostSettings_ = nullptr;
    Draw draw_;
    Pause pause_;
    std::atomic<bool> cancelled_{false};
};

} // namespace nivo
