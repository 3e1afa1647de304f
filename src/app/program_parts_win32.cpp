/*
 * Connects the crash reporter and the updater to the application shell. Constructing the crash
 * adapter gives the reporter a factory for HTTP form posters; the remaining calls are passed
 * straight on.
 */
#include "app/program_parts.h"

#include "crash/crash_reporter.h"
#include "http/http_client.h"

#include <memory>

namespace nivo {

namespace {

// The factory makes a new one at each call, so a form starts with a client of its own and shares
// no fields with another.
class HttpFormPoster final : public FormPoster {
public:
    int addFormField(const char* name, const char* value) override
    {
        return client_.addFormField(name, value);
    }
    int addFormFile(const char* name, const char* path) override { return client_.addFormFile(name, path); }
    int postForm(const char* host, const char* path, std::uint16_t port, String& reply) override
    {
        HttpRequest request;
        request.host = host;
        request.object = path;
        // The client gets the address of the caller's string, which has to outlive the call.
        request.reply = &reply;
        request.port = port;
        return client_.postForm(request);
    }

private:
    HttpClient client_;
};

} // namespace

CrashReporterAdapter::CrashReporterAdapter(CrashReporter& reporter) : reporter_(reporter)
{
    // Copied, changed and set back as a whole, so the reporter's other services stay as they were.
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
    // No check (none configured, or one this week already) is the usual outcome, not a failure.
    static_cast<void>(updater_.start(request));
}

} // namespace nivo
