#include "app/program_parts.h"

#include "crash/crash_reporter.h"
#include "http/http_client.h"

#include <memory>

namespace nivo {

namespace {

constexpr std::uint32_t kHttpService = 3; // INTERNET_SERVICE_HTTP

class HttpFormPoster final : public FormPoster {
public:
    int addFormField(const char* name, const char* value) override
    {
        return client_.addFormField(name, value);
    }
    int addFormFile(const char* name, const char* path) override { return client_.addFormFile(name, path); }
    int postForm(const char* host, const char* path, std::uint16_t port, String& reply) override
    {
        return client_.postForm(host, path, nullptr, &reply, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                port, kHttpService, nullptr, nullptr, nullptr, nullptr, -1);
    }

private:
    HttpClient client_;
};

} // namespace

CrashReporterAdapter::CrashReporterAdapter(CrashReporter& reporter) : reporter_(reporter)
{
    CrashReporterServices services = reporter_.services();
    services.makePoster = [] { return std::make_unique<HttpFormPoster>(); };
    reporter_.setServices(services);
}

void CrashReporterAdapter::configure(int iconId, const char* host, const char* path,
                                     const char* applicationName, const char* extraText)
{
    reporter_.configure(iconId, host, path, applicationName, extraText);
}

void CrashReporterAdapter::setReportHost(const char* host)
{
    reporter_.setReportHost(host);
}

void UpdaterAdapter::start(const UpdateCheckRequest& request)
{
    updater_.start(request.url.c_str(), request.window, request.currentUserRoot, request.keyPath,
                   request.lastCheckName, request.modeFlags, request.inventoryName, request.inventoryType);
}

} // namespace nivo
