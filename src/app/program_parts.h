#pragma once
// The crash reporter and the update checker as the application shell plugs them in (Windows).
#include "app/application_parts.h"
#include "app/update_services.h"
#include "update/auto_updater.h"

namespace nivo {

class CrashReporter;

// The program-wide crash reporter; its problem reports go out through the HTTP client.
class CrashReporterAdapter final : public CrashReporterPart {
public:
    explicit CrashReporterAdapter(CrashReporter& reporter);
    void configure(int iconId, const char* host, const char* path, const char* applicationName,
                   const char* extraText) override;
    void setReportHost(const char* host) override;

private:
    CrashReporter& reporter_;
};

class UpdaterAdapter final : public UpdatePart {
public:
    void start(const UpdateCheckRequest& request) override;
    String lastCheckText() override { return updater_.lastCheckText(); }
    void stop() override { updater_.stop(); }
    void withdrawQuestions() override { updater_.withdrawQuestions(); }
    bool waitUnlessQuerying(std::uint32_t milliseconds) { return updater_.waitUnlessQuerying(milliseconds); }

private:
    AutoUpdater updater_{makePlatformUpdatePlatform(programUpdateServices())};
};

} // namespace nivo
