// The problem report's upload over a scripted dialog and form poster.
#include "crash/crash_reporter.h"

#include "base/file.h"
#include "resource.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nivo {

namespace {

// Version values from a map. An unknown name gives an empty string and not an error.
class FixedVersions : public VersionStrings {
public:
    std::map<std::string, std::string> values = {{"InternalName", "Nivo"}, {"FileVersion", "1.13"}};
    String value(const char* name) override
    {
        const auto found = values.find(name);
        return found == values.end() ? String() : String(found->second.c_str());
    }
};

// Everything the poster was asked, in order.
struct PostLog {
    // The log lives outside the poster because the poster is handed over through a std::unique_ptr
    // and may be gone by the time a test looks at the calls.
    std::vector<std::string> calls;
    // Counts from 0 over the calls of addFormField on one poster; files don't count. The default
    // -1 matches no index, so every field succeeds.
    int failField = -1;     // the index of the field add that fails
    std::string unreadable; // a file path that cannot be added
};

class RecordingPoster : public FormPoster {
public:
    explicit RecordingPoster(PostLog& log) : log_(log) {}
    int addFormField(const char* name, const char* value) override
    {
        // The call is logged before its result is decided, so a field that fails still appears in
        // the log. Tests that count calls have to include it.
        const int index = fields_++;
        log_.calls.push_back(std::string("field ") + name + "=" + value);
        return index == log_.failField ? 0 : 1;
    }
    int addFormFile(const char* name, const char* path) override
    {
        log_.calls.push_back(std::string("file ") + name + "=" + path);
        return log_.unreadable == path ? 0 : 1;
    }
    int postForm(const char* host, const char* path, std::uint16_t port, String& reply) override
    {
        log_.calls.push_back(std::string("post ") + host + " " + std::to_string(port) + " " + path);
        reply = "thanks";
        return 1;
    }

private:
    PostLog& log_;
    int fields_ = 0;
};

// Stands in for the dialog. The answer 1 sends the report and 0 declines it. Both texts are filled
// in either way, so a declined report can't pass merely because they were empty.
class ScriptedPrompt : public ProblemReportPrompt {
public:
    ScriptedPrompt(int answer, std::vector<std::string>& seen) : answer_(answer), seen_(seen) {}
    int run(const char* dumpPath, const char* textPath, String& email, String& description) override
    {
        seen_.push_back(std::string(dumpPath) + "|" + textPath);
        email = "user@example.org";
        description = "clicked Expand";
        return answer_;
    }

private:
    int answer_;
    std::vector<std::string>& seen_;
};

class ProblemReport : public testing::Test {
protected:
    void SetUp() override { reporter.setServices(servicesAnswering(1)); }

    CrashReporterServices servicesAnswering(int answer)
    {
        CrashReporterServices services;
        services.versions = &versions;
        services.makePoster = [this] { return std::make_unique<RecordingPoster>(log); };
        // The answer is captured by value: it is a parameter of servicesAnswering and no longer
        // exists when the reporter calls this factory. The log and the prompts are reached through
        // the fixture instead.
        services.makePrompt = [this, answer] { return std::make_unique<ScriptedPrompt>(answer, prompts); };
        // Writes the purpose into the last two digits, so the text itself shows which purpose the
        // reporter asked for: 2 gives FF02.
        services.machineIdText = [](String& text, std::uint8_t purpose) {
            text.format("1210-0101-0000-FF%02X", purpose);
        };
        return services;
    }

    FixedVersions versions;
    PostLog log;
    std::vector<std::string> prompts;
    // Declared last, so it is destroyed first. Its services point to the versions, the log and the
    // prompts above, which therefore outlive it.
    CrashReporter reporter;
};

} // namespace

TEST_F(ProblemReport, ConfigureFillsTheProductNameFromTheVersionResource)
{
    // A null product name falls back to the version resource's InternalName, and a null extra text
    // becomes empty. The second call below shows that given values win and that configuring again
    // replaces the earlier ones.
    reporter.configure(IDI_PROGRAM, "reports.test", kReportPath, nullptr, nullptr);
    EXPECT_EQ(IDI_PROGRAM, reporter.dialogIconId());
    EXPECT_EQ("Nivo", reporter.productName().str());
    EXPECT_EQ("", reporter.extraText().str());
    reporter.configure(IDI_PROGRAM, "reports.test", kReportPath, "Other", "extra");
    EXPECT_EQ("Other", reporter.productName().str());
    EXPECT_EQ("extra", reporter.extraText().str());
}

TEST_F(ProblemReport, SentReportCarriesEveryFieldAndBothFiles)
{
    reporter.configure(IDI_PROGRAM, "reports.test", kReportPath, nullptr, nullptr);
    EXPECT_EQ(0, reporter.sendProblemReport("C:\\Nivo\\Nivo_Debug.dmp", "C:\\Nivo\\Nivo_Debug.txt"));
    EXPECT_EQ(std::vector<std::string>{"C:\\Nivo\\Nivo_Debug.dmp|C:\\Nivo\\Nivo_Debug.txt"}, prompts);
    // The log fixes the order as well as the content: seven text fields, then the two files, then
    // one post. Port 80 comes from a host text that names no port.
    const std::vector<std::string> expected = {
        "field a=r",
        "field p=Nivo",
        "field s=",
        "field v=1.13",
        "field g=1210-0101-0000-FF02",
        "field e=user@example.org",
        "field x=clicked Expand",
        "file d=C:\\Nivo\\Nivo_Debug.dmp",
        "file t=C:\\Nivo\\Nivo_Debug.txt",
        "post reports.test 80 /ralfin/report.php",
    };
    EXPECT_EQ(expected, log.calls);
}

TEST_F(ProblemReport, MissingOrUnreadableFilesAreLeftOut)
{
    reporter.configure(IDI_PROGRAM, "127.0.0.1:8123", kReportPath, nullptr, nullptr);
    EXPECT_EQ(0, reporter.sendProblemReport("", "C:\\t.txt"));
    // Guards the index below. The size is unsigned, so with fewer than two calls subtracting 2
    // would wrap to a huge index.
    ASSERT_GE(log.calls.size(), 2u);
    EXPECT_EQ("file t=C:\\t.txt", log.calls[log.calls.size() - 2]);
    EXPECT_EQ("post 127.0.0.1 8123 /ralfin/report.php", log.calls.back());

    log.calls.clear();
    // A file that can't be added doesn't stop the upload, unlike a field that fails: the post
    // still follows and the result is still 0.
    log.unreadable = "C:\\gone.dmp";
    EXPECT_EQ(0, reporter.sendProblemReport("C:\\gone.dmp", "C:\\t.txt"));
    EXPECT_EQ("post 127.0.0.1 8123 /ralfin/report.php", log.calls.back());
}

TEST_F(ProblemReport, NothingIsPostedWithoutAllSevenFields)
{
    reporter.configure(IDI_PROGRAM, "reports.test", kReportPath, nullptr, nullptr);
    // Index 4 is the fifth field, g. The log then holds a, p, s, v and g, with no file and no post
    // after them, and sendProblemReport still returns 0.
    log.failField = 4;
    EXPECT_EQ(0, reporter.sendProblemReport("d.dmp", "t.txt"));
    EXPECT_EQ(5u, log.calls.size()) << "adding stops at the field that fails";
    EXPECT_EQ("field g=1210-0101-0000-FF02", log.calls.back());
}

TEST_F(ProblemReport, DeclinedOrUnconfiguredReportsPostNothing)
{
    reporter.setServices(servicesAnswering(0));
    reporter.configure(IDI_PROGRAM, "reports.test", kReportPath, nullptr, nullptr);
    // Declining counts as handled: the result is 0, just as for a report that was sent. The dialog
    // was shown once and nothing was given to a poster.
    EXPECT_EQ(0, reporter.sendProblemReport("d.dmp", "t.txt"));
    EXPECT_EQ(1u, prompts.size());
    EXPECT_TRUE(log.calls.empty());

    // Empties the list of the declined run, so that the check below proves that no dialog is shown
    // without a host.
    prompts.clear();
    reporter.configure(IDI_PROGRAM, "", kReportPath, nullptr, nullptr);
    EXPECT_EQ(1, reporter.sendProblemReport("d.dmp", "t.txt")) << "no host: the system handles the crash";
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(log.calls.empty());
}

TEST(ReportHost, HostAndPort)
{
    // The text is split when the part after the colon is a usable port number. An empty part, 0,
    // 99999 (too large for 16 bits) or trailing letters leave the whole text, colon included, as
    // the host with port 80.
    const struct {
        const char* text;
        const char* host;
        unsigned port;
    } cases[] = {
        {"reports.test", "reports.test", 80},
        {"127.0.0.1:8123", "127.0.0.1", 8123},
        {"reports.test:", "reports.test:", 80},
        {"reports.test:0", "reports.test:0", 80},
        {"h:99999", "h:99999", 80},
        {"h:8x", "h:8x", 80},
    };
    for (const auto& c : cases) {
        String host;
        // Starts at a value no row expects, so the default 80 has to be written by the function
        // itself.
        std::uint16_t port = 0;
        splitHostAndPort(c.text, host, port);
        EXPECT_EQ(c.host, host.str()) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }

    // The build's default reaches the reporter (empty unless the build names a host).
    const String built = configuredReportHost(nullptr);
    EXPECT_EQ(NIVO_TEST_REPORT_HOST, built.str());
    const std::string exe = test::workingPath("report-host-test.exe");
    const std::string ini = test::workingPath("report-host-test.ini");
    // A file left behind by an earlier run could already hold a host, and the first check with the
    // open store expects the build's default.
    deleteFile(ini.c_str());
    SettingsStore store;
    ASSERT_EQ(1, store.open(SettingsMode::IniFile, kSettingsKeyPath, exe.c_str()));
    EXPECT_EQ(built.str(), configuredReportHost(&store).str());
    // Once the setting exists it takes precedence over the build's host. The same store is asked
    // before and after, so the stored value is the one thing that changed.
    ASSERT_EQ(1, store.setString(kReportHostValue, "127.0.0.1:8123"));
    EXPECT_EQ("127.0.0.1:8123", configuredReportHost(&store).str());
    store.close();
    deleteFile(ini.c_str());
}

} // namespace nivo
