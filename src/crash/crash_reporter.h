#pragma once
// CrashReporter: the program-wide handler of unhandled exceptions. It exists from program load to exit;
// after a crash it writes a minidump and a debug text beside the executable (or in the temporary
// directory) and offers to send both to the report server.
#include "base/string.h"
#include "crash/crash_entry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace nivo {

class SettingsStore;

// What the report upload needs from the HTTP client: one multipart form, built and posted once.
class FormPoster {
public:
    virtual ~FormPoster() = default;
    virtual int addFormField(const char* name, const char* value) = 0; // 1, or 0 when it cannot be added
    virtual int addFormFile(const char* name, const char* path) = 0;   // 1, or 0 when the file cannot be read
    // POST with no agent, no owner window and the system's connect timeout; the reply is read into `reply`.
    virtual int postForm(const char* host, const char* path, std::uint16_t port, String& reply) = 0;
};

// Values of the program's version resource ("ProductName", "FileVersion", ...); empty when missing.
class VersionStrings {
public:
    virtual ~VersionStrings() = default;
    virtual String value(const char* name) = 0;
};

// The problem-report dialog: 1 when the user chose to send, with the texts entered.
class ProblemReportPrompt {
public:
    virtual ~ProblemReportPrompt() = default;
    virtual int run(const char* dumpPath, const char* textPath, String& email, String& description) = 0;
};

// The pieces of other subsystems the reporter uses. Without a poster nothing is uploaded; the others
// fall back to the program's own: its version resource, its dialog, the machine's identity and the
// platform name of the running system.
struct CrashReporterServices {
    std::function<std::unique_ptr<FormPoster>()> makePoster; // a new HTTP client per upload
    VersionStrings* versions = nullptr;
    std::function<std::unique_ptr<ProblemReportPrompt>()> makePrompt;
    std::function<void(String&, std::uint8_t)> machineIdText;
    std::function<String()> platformName; // the system's name in the debug text
};

inline constexpr const char* kReportPath = "/ralfin/report.php";
// The settings value that overrides the build-time report host. It is only read.
inline constexpr const char* kReportHostValue = "ReportHost";

class CrashReporter {
public:
    CrashReporter() = default;
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Set before `configure`, which may read the version resource through them.
    void setServices(CrashReporterServices services);
    const CrashReporterServices& services() const { return services_; }
    VersionStrings& versions() const;

    // A missing product name is the version resource's "InternalName"; a missing extra text is empty.
    void configure(int dialogIconId, const char* reportHost, const char* reportPath, const char* productName,
                   const char* extraText);
    void setReportHost(const char* host) { reportHost_.assign(host ? host : ""); }

    int dialogIconId() const { return dialogIconId_; }
    const String& reportHost() const { return reportHost_; }
    const String& reportPath() const { return reportPath_; }
    const String& productName() const { return productName_; }
    const String& extraText() const { return extraText_; }

    // Shows the problem-report dialog and, when the user agrees, posts the form with both files.
    // 1 when no report host is configured (nothing shown), else 0.
    int sendProblemReport(const char* dumpPath, const char* textPath);

    // The process's unhandled-exception filter (Windows; elsewhere nothing is installed).
    int installFilter(bool on);
    // The filter's verdict for the system's exception pointers (EXCEPTION_POINTERS*). The first crash
    // is reported from a thread of its own, since the crashing thread's stack may be the one that
    // overflowed; a crash of another thread meanwhile waits for the process to end.
    long crashFilter(void* exceptionPointers);
    // Writes both files and runs the problem report for the crash of the calling thread; 1 when the
    // system should go on with its own handling, 0 when the process should end.
    int handleCrash(void* exceptionPointers);
    bool entered() const { return entry_.entered(); }

private:
    friend class ReportingThread;

    CrashReporterServices services_;
    int dialogIconId_ = 0;
    String reportHost_;
    String reportPath_;
    String productName_;
    String extraText_;
    // handleCrash for the crash of `crashingThread`, run on any thread.
    int handleCrashOf(void* exceptionPointers, std::uint32_t crashingThread);

    CrashEntry entry_; // claimed by the first crash, never released
    bool filterInstalled_ = false;
};

// The program-wide reporter: constructed before the application object and destroyed after it; its
// filter is installed while the program loads.
CrashReporter& crashReporter();

// The report host: the build-time default (CMake's NIVO_REPORT_HOST) unless the settings hold one.
String configuredReportHost(SettingsStore* settings);

// "host" or "host:port"; the port is 80 unless given.
void splitHostAndPort(const String& text, String& host, std::uint16_t& port);

// The program's own version resource (empty values where there is none).
VersionStrings& executableVersionStrings();

// The dialog of this platform (null where there is none).
std::unique_ptr<ProblemReportPrompt> makeProblemReportDialog(VersionStrings& versions, int iconId);

} // namespace nivo
