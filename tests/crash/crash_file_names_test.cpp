// Crash file names nobody can prepare, and debug text without the user's names.
#include "crash/crash_file_names.h"
#include "crash/crash_report_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {
namespace {

TEST(CrashFileNames, TemporaryFolderNamesAreNeverPredictable)
{
    // A counter replaces the random source, so each drawn number can be foreseen: 1234ABCD first,
    // 1234ABD2 sixth.
    std::uint32_t next = 0x1234ABCD;
    const std::vector<String> stems =
        crashFileStems(String("C:\\Nivo\\Nivo"), String("C:\\Temp\\"), [&next] { return next++; });
    // Order counts as well as content. The plain program stem comes first and draws no number,
    // then three numbered ones beside the program, then three in the temporary folder, where no
    // name goes without a number.
    const std::vector<std::string> expected = {
        "C:\\Nivo\\Nivo",
        "C:\\Nivo\\Nivo_1234ABCD",
        "C:\\Nivo\\Nivo_1234ABCE",
        "C:\\Nivo\\Nivo_1234ABCF",
        "C:\\Temp\\MiniDump_1234ABD0",
        "C:\\Temp\\MiniDump_1234ABD1",
        "C:\\Temp\\MiniDump_1234ABD2",
    };
    std::vector<std::string> got;
    for (const String& stem : stems)
        got.push_back(stem.str());
    EXPECT_EQ(expected, got);
}

TEST(CrashFileNames, ProfileFolderAndComputerNameAreReplaced)
{
    PersonalNames names;
    // One folder is given with a closing backslash and one without, in long and short form; both
    // must match.
    names.profileFolders = {String("C:\\Users\\Zhang Wei\\"), String("C:\\Users\\ZHANGW~1")};
    names.computerName = "OFFICE-PC";
    // Matching ignores case but takes whole path parts: a longer folder name that merely begins
    // with the user's stays, as does OFFICE-PC2. The computer name is replaced only as the server
    // of a network path.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"- C:\\Users\\Zhang Wei\\AppData\\Nivo\\Nivo.exe\r\n",
         "- %USERPROFILE%\\AppData\\Nivo\\Nivo.exe\r\n"},
        {"- c:\\users\\zhang wei\\Nivo.exe", "- %USERPROFILE%\\Nivo.exe"},
        {"- C:\\Users\\ZHANGW~1\\Nivo.exe", "- %USERPROFILE%\\Nivo.exe"},
        {"- C:\\Users\\Zhang Weiss\\Nivo.exe", "- C:\\Users\\Zhang Weiss\\Nivo.exe"}, // another user
        {"- \\\\office-pc\\share\\Nivo.exe", "- \\\\%COMPUTERNAME%\\share\\Nivo.exe"},
        {"- \\\\OFFICE-PC2\\share\\x.dll", "- \\\\OFFICE-PC2\\share\\x.dll"},
        {"OFFICE-PC alone is no path", "OFFICE-PC alone is no path"},
        {"- C:\\Windows\\system32\\ntdll.dll", "- C:\\Windows\\system32\\ntdll.dll"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, withoutPersonalNames(String(c.text), names).str()) << c.text;
}

TEST(CrashFileNames, EveryLineOfTheDebugTextIsCleaned)
{
    CrashReportInput input;
    input.system = {"Windows 7", 6, 1, 7601, "", true, false, false};
    ModuleRecord module;
    module.path = u"C:\\Users\\lee\\Desktop\\Nivo.exe";
    input.modules = {module};
    input.personal.profileFolders = {String("C:\\Users\\lee")};
    std::string text;
    // The sink joins all lines, so the checks below cover the whole report.
    writeCrashReport(input, nullptr, nullptr, [&text](const String& line) { text += line.str(); });
    EXPECT_NE(std::string::npos, text.find(" - %USERPROFILE%\\Desktop\\Nivo.exe\r\n")) << text;
    // The user's name must be missing everywhere, not just in the module line.
    EXPECT_EQ(std::string::npos, text.find("lee")) << text;
}

} // namespace
} // namespace nivo
