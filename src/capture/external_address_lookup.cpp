/*
 * Asks up to two web hosts over plain HTTP for the address this machine is seen under, and takes
 * the first usable reply. The hosts come from one text, split at a semicolon, that is built in or
 * read from the settings. A lookup draws which host goes first, and each fetch builds the URL,
 * gets the body and cuts the address out of it. The fetcher, the draw and the pause can be
 * supplied from outside.
 */
#include "capture/external_address_lookup.h"

#include "http/http_client.h"
#include "settings/settings_store.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

#ifndef NIVO_IP_ECHO_HOSTS
#define NIVO_IP_ECHO_HOSTS ""
#endif

namespace nivo {

namespace {

constexpr const char* kEchoPageMarker = "current ip address: ";
constexpr unsigned kPauseBeforeSecondTry = 100;

// The runtime's generator, seeded with the time in seconds, as each lookup starts.
int timeSeededDraw()
{
    // Reseeds the generator of the whole process; two lookups within the same second draw the same
    // number and so ask in the same order.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return std::rand();
}

void sleepFor(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void cutAt(String& text, char c)
{
    const std::size_t at = text.find(c);
    if (at != String::npos)
        text.truncate(at);
}

} // namespace

IpEchoHosts parseIpEchoHosts(std::string_view text)
{
    IpEchoHosts hosts;
    const std::size_t separator = text.find(';');
    // Without a semicolon the whole text becomes the echo page host and the other stays empty.
    hosts.echoPage.assign(text.substr(0, separator));
    if (separator != std::string_view::npos)
        hosts.bareEcho.assign(text.substr(separator + 1));
    hosts.echoPage.trim();
    hosts.bareEcho.trim();
    return hosts;
}

IpEchoHosts configuredIpEchoHosts(SettingsStore* settings)
{
    String text(NIVO_IP_ECHO_HOSTS);
    if (settings)
        settings->getString(kIpEchoHostsValue, text, NIVO_IP_ECHO_HOSTS);
    return parseIpEchoHosts(text.view());
}

int HttpUrlFetcher::get(const char* url, String& body)
{
    return client_.get(url, "", body) ? 1 : 0;
}

IpEchoAddressLookup::IpEchoAddressLookup(IpEchoHosts hosts)
    : IpEchoAddressLookup(httpFetcher_, std::move(hosts))
{
}

IpEchoAddressLookup::IpEchoAddressLookup(UrlFetcher& fetcher, IpEchoHosts hosts, Draw draw, Pause pause)
    : fetcher_(fetcher), hosts_(std::move(hosts)), draw_(draw ? std::move(draw) : Draw(timeSeededDraw)),
      pause_(pause ? std::move(pause) : Pause(sleepFor))
{
}

bool IpEchoAddressLookup::extractAddress(std::string_view body, const char* marker, String& address)
{
    address.assign(body);
    if (marker) {
        const std::size_t at = address.findNoCase(marker);
        if (at == String::npos)
            return false;
        // Drops the marker and all before it: found at 6, the 20-character marker takes 26
        // characters away, and the cut at '<' then ends the address.
        address.erase(0, at + String(marker).length());
    }
    cutAt(address, '<');
    cutAt(address, '\r');
    cutAt(address, '\n');
    address.trimEnd();
    return !address.empty();
}

bool IpEchoAddressLookup::fetch(const String& host, const char* path, const char* marker, String& address)
{
    if (host.empty())
        return false;
    String url("http://");
    url.append(host);
    url.append(path);
    String body;
    return fetcher_.get(url.c_str(), body) == 1 && extractAddress(body.view(), marker, address);
}

bool IpEchoAddressLookup::lookup(String& address)
{
    if (cancelled_.load())
        return false;
    // The settings are read at the first lookup that is not cancelled, and replace the hosts given
    // at construction; clearing the pointer keeps later lookups from reading them again.
    if (hostSettings_ != nullptr) {
        hosts_ = configuredIpEchoHosts(hostSettings_);
        hostSettings_ = nullptr;
    }
    if (hosts_.echoPage.empty() && hosts_.bareEcho.empty())
        return false;
    struct Endpoint {
        const String* host;
        const char* path;
        const char* marker;
    };
    const Endpoint a{&hosts_.echoPage, "/", kEchoPageMarker};
    const Endpoint b{&hosts_.bareEcho, "/ip.php", nullptr};
    const bool aFirst = draw_() % 2 == 0;
    const Endpoint& first = aFirst ? a : b;
    const Endpoint& second = aFirst ? b : a;

    if (fetch(*first.host, first.path, first.marker, address))
        return true;
    // A service that was not asked needs no pause before the other.
    if (!first.host->empty())
        pause_(kPauseBeforeSecondTry);
    // The first request and the pause take time, so a cancellation may have come meanwhile.
    if (!cancelled_.load() && fetch(*second.host, second.path, second.marker, address))
        return true;
    // A failed extraction can leave page text in the caller's string.
    address.clear();
    return false;
}

} // namespace nivo
