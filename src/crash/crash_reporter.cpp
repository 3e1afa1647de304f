/*
 * Asks the user whether to send a crash report and posts it as one multipart form, using what
 * configure() left in the reporter. sendProblemReport() runs the whole path: prompt, form fields,
 * the two files, then the post to the host and port that splitHostAndPort() takes from the host
 * text. Prompt, version strings, machine text and poster come from the services when set; all but
 * the poster have a fallback. configuredReportHost() works out the host text from the settings and
 * the build-time default.
 */
#include "crash/crash_reporter.h"

#include "crash/machine_id.h"
#include "settings/settings_store.h"

#include <cstdlib>
#include <utility>

#ifndef NIVO_REPORT_HOST
#define NIVO_REPORT_HOST ""
#endif

namespace nivo {

CrashReporter::~CrashReporter()
{
    // A crash after this object is gone must not reach it.
    if (filterInstalled_)
        installFilter(false);
}

void CrashReporter::setServices(CrashReporterServices services)
{
    services_ = std::move(services);
}

VersionStrings& CrashReporter::versions() const
{
    return services_.versions ? *services_.versions : executableVersionStrings();
}

void CrashReporter::configure(int dialogIconId, const char* reportHost, const char* reportPath,
                              const char* productName, const char* extraText)
{
    dialogIconId_ = dialogIconId;
    reportHost_.assign(reportHost ? reportHost : "");
    reportPath_.assign(reportPath ? reportPath : "");
    // Only null falls back to the version resource; an empty name is kept as given.
    if (productName)
        productName_.assign(productName);
    else
        productName_ = versions().value("InternalName");
    extraText_.assign(extraText ? extraText : "");
}

int CrashReporter::sendProblemReport(const char* dumpPath, const char* textPath)
{
    // 1 makes the crash filter leave the crash to the system; each later return gives 0, which
    // ends the process.
    if (reportHost_.empty())
        return 1;
    std::unique_ptr<ProblemReportPrompt> prompt =
        services_.makePrompt ? services_.makePrompt() : makeProblemReportDialog(versions(), dialogIconId_);
    String email;
    String description;
    if (!prompt || prompt->run(dumpPath ? dumpPath : "", textPath ? textPath : "", email, description) != 1)
        return 0;

    const String version = versions().value("FileVersion");
    String machine;
    if (services_.machineIdText)
        services_.machineIdText(machine, kMachineIdForProblemReport);
    else
        machineIdText(machine, kMachineIdForProblemReport);

    std::unique_ptr<FormPoster> poster = services_.makePoster ? services_.makePoster() : nullptr;
    if (!poster)
        return 0;
    // Field "a" has no string of its own and is sent as "r"; the others point at strings that
    // outlive the loop.
    const std::pair<const char*, const String*> fields[] = {
        {"a", nullptr},  {"p", &productName_}, {"s", &extraText_},  {"v", &version},
        {"g", &machine}, {"e", &email},        {"x", &description},
    };
    for (const auto& [name, value] : fields) {
        // Either all seven fields go out or nothing is posted.
        if (poster->addFormField(name, value ? value->c_str() : "r") != 1)
            return 0;
    }
    // A file that cannot be read is left out; the report still goes.
    if (dumpPath && *dumpPath)
        poster->addFormFile("d", dumpPath);
    if (textPath && *textPath)
        poster->addFormFile("t", textPath);

    String host;
    std::uint16_t port = 80;
    splitHostAndPort(reportHost_, host, port);
    String reply; // read and ignored
    poster->postForm(host.c_str(), reportPath_.c_str(), port, reply);
    return 0;
}

String configuredReportHost(SettingsStore* settings)
{
    String host(NIVO_REPORT_HOST);
    if (settings)
        settings->getString(kReportHostValue, host, NIVO_REPORT_HOST);
    // A setting of blanks alone becomes an empty host, which sendProblemReport() takes as none
    // configured.
    host.trim();
    return host;
}

void splitHostAndPort(const String& text, String& host, std::uint16_t& port)
{
    host = text;
    port = 80;
    const std::size_t colon = text.findLast(':');
    if (colon == String::npos || colon + 1 >= text.length())
        return;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + colon + 1, &end, 10);
    // A port that is not a whole number from 1 to 65535 leaves the text uncut: "reports:8080"
    // gives "reports" and 8080, but "reports:99999" stays whole with port 80.
    if (*end != '\0' || value == 0 || value > 65535)
        return;
    host.truncate(colon);
    port = static_cast<std::uint16_t>(value);
}

} // namespace nivo
