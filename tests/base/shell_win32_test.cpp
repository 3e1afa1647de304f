// Special folders and launching through the shell, under Wine.
#include "base/shell.h"

#include "base/file.h"
#include "base/system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace nivo {

namespace {

// A fresh folder under the temporary directory, removed with what the test left in it.
class TempFolder {
public:
    TempFolder()
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        path_ = std::string(base) + "nivo_shell_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TempFolder()
    {
        for (const std::string& name : created_)
            deleteFile(name.c_str());
        RemoveDirectoryA(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name)
    {
        created_.push_back(path_ + "\\" + name);
        return created_.back();
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> created_;
};

bool appears(const std::string& name, DWORD milliseconds)
{
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
        if (fileExists(name.c_str()))
            return true;
        Sleep(50);
    }
    return false;
}

} // namespace

TEST(ShellWine, DesktopFolder)
{
    String desktop;
    ASSERT_EQ(1, specialFolder(0, desktop)); // CSIDL_DESKTOP, the only folder the program asks for
    const DWORD attributes = GetFileAttributesA(desktop.c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes) << desktop.c_str();
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << desktop.c_str();
    String none;
    EXPECT_EQ(0, specialFolder(0x7E, none));
}

TEST(ShellWine, RunsProgramsWithParametersAndDirectory)
{
    TempFolder folder;
    const std::string output = folder.file("ran.txt");
    // A relative output name shows that the working directory was passed.
    ASSERT_EQ(1, runProgram("cmd.exe", "/c echo ran>ran.txt", folder.path().c_str(), SW_HIDE));
    EXPECT_TRUE(appears(output, 20000)) << output;

    EXPECT_EQ(0, runProgram("Z:\\nivo\\no\\such\\program.exe"));
    EXPECT_EQ(0, openDocument(u"Z:\\nivo\\no\\such\\document.txt"));
}

TEST(ShellWine, OpensDocumentsWithChineseNames)
{
    TempFolder folder;
    const std::string output = folder.file("opened.txt");
    // "流量.cmd": the UTF-16 target must reach the shell as the GBK name.
    const std::string script = folder.file("\xc1\xf7\xc1\xbf.cmd");
    const std::string body = "@echo opened>\"" + output + "\"\r\n";
    File file;
    ASSERT_EQ(1, file.open(script.c_str(), FileMode::WriteCreate));
    ASSERT_EQ(1, file.write(body.data(), body.size()));
    file.close();

    std::u16string target;
    for (const char c : folder.path() + "\\")
        target += static_cast<char16_t>(static_cast<unsigned char>(c));
    target += u"\u6d41\u91cf.cmd";
    ASSERT_EQ(1, openDocument(target));
    EXPECT_TRUE(appears(output, 20000)) << output;
}

TEST(SystemWine, UiLanguagesAndPrivileges)
{
    const std::uint16_t user = userUiLanguage();
    const std::uint16_t system = systemUiLanguage();
    std::printf("    ui languages: user 0x%04X system 0x%04X\n", user, system);
    EXPECT_NE(0, user & 0x3FF);
    EXPECT_NE(0, system & 0x3FF);

    EXPECT_EQ(0, enablePrivilege("SeNoSuchPrivilege", true));
    // The token does not hold this one: the system accepts the call but assigns nothing.
    EXPECT_EQ(0, enablePrivilege("SeCreateTokenPrivilege", true));
    EXPECT_EQ(1, enablePrivilege("SeDebugPrivilege", true));
    EXPECT_EQ(1, enablePrivilege("SeDebugPrivilege", false));
    // Enabling again after disabling: the previous state read first must not stand in the way.
    EXPECT_EQ(1, enablePrivilege("SeDebugPrivilege", true));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    LUID debug;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &debug));
    PRIVILEGE_SET check{1, PRIVILEGE_SET_ALL_NECESSARY, {{debug, 0}}};
    BOOL enabled = FALSE;
    ASSERT_TRUE(PrivilegeCheck(token, &check, &enabled));
    CloseHandle(token);
    EXPECT_TRUE(enabled);
}

} // namespace nivo
