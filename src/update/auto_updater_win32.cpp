// The Windows layer of the update check: the owner window's questions, the program's version and
// folders, WinINet, the archive extractor, Authenticode checks and the shell.
#include "update/auto_updater.h"

#include "base/code_page.h"
#include "base/dynamic_library.h"
#include "base/file.h"
#include "update/http_client.h"
#include "update/zip_extractor.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wintrust.h>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace nivo {

namespace {

constexpr const char* kPromptMessageName = "_C_AutoUpdate";
// The window property of the owner window's subclass (tag 0x61757570).
constexpr const char* kSubclassProperty = "_C_SubClassing_Property_61757570";
constexpr UINT kQuestionBox = MB_YESNO | MB_ICONQUESTION; // 0x24

String modulePath()
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? String() : String(path, length);
}

// The version resource's "FileVersion", under the German and then the US English string table.
String fileVersionText(const String& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0)
        return String();
    std::string data(size, '\0');
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()))
        return String();
    for (const char* table :
         {"\\StringFileInfo\\040704B0\\FileVersion", "\\StringFileInfo\\040904B0\\FileVersion"}) {
        void* value = nullptr;
        UINT length = 0;
        if (VerQueryValueA(data.data(), table, &value, &length) && value && length > 0)
            return String(static_cast<const char*>(value));
    }
    return String();
}

int runShell(const char* file, const char* directory)
{
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = "open";
    info.lpFile = file;
    info.lpDirectory = directory;
    info.nShow = SW_SHOWDEFAULT;
    return ShellExecuteExA(&info) ? 1 : 0;
}

class WindowsUpdatePlatform final : public UpdatePlatform {
public:
    explicit WindowsUpdatePlatform(UpdateServices services) : services_(std::move(services)) {}
    ~WindowsUpdatePlatform() override { detach(); }

    std::unique_ptr<UpdateSettings> openSettings(bool portable, bool currentUserRoot,
                                                 const char* keyPath) override
    {
        return services_.openSettings ? services_.openSettings(portable, currentUserRoot, keyPath) : nullptr;
    }

    // Puts `hook` in front of the owner window's procedure, unless the window already carries the
    // updater's property (then nothing changes).
    int attach(void* window) override
    {
        promptShowing_ = false;
        message_ = RegisterWindowMessageA(kPromptMessageName);
        window_ = static_cast<HWND>(window);
        if (!window_ || GetPropA(window_, kSubclassProperty))
            return 0;
        if (!SetPropA(window_, kSubclassProperty, this))
            return 0;
        previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
            window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowsUpdatePlatform::hook)));
        if (!previous_) {
            RemovePropA(window_, kSubclassProperty);
            return 0;
        }
        return 1;
    }

    void detach() override
    {
        if (!previous_)
            return;
        // Only a subclass still on top can be taken out without cutting a later one off.
        if (GetWindowLongPtrA(window_, GWLP_WNDPROC) ==
            reinterpret_cast<LONG_PTR>(&WindowsUpdatePlatform::hook)) {
            SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
            RemovePropA(window_, kSubclassProperty);
            previous_ = nullptr;
        }
    }

    int ask(int question, const UpdatePrompt& prompt) override
    {
        if (!window_ || !previous_)
            return 0;
        prompt_ = &prompt;
        // Sent, not posted: the check thread waits for the owner window's thread to answer.
        const LRESULT answer = SendMessageA(window_, message_, static_cast<WPARAM>(question), 0);
        prompt_ = nullptr;
        return answer == 1 ? 1 : 0;
    }

    void closeOwner() override
    {
        if (window_)
            PostMessageA(window_, WM_CLOSE, 0, 0);
    }

    int programVersion(String& text, unsigned& major, unsigned& minor) override
    {
        text = fileVersionText(modulePath());
        return !text.empty() && std::sscanf(text.c_str(), "%u.%u", &major, &minor) == 2 ? 1 : 0;
    }

    String machineIdText() override { return services_.machineIdText ? services_.machineIdText() : String(); }

    String userLanguage() override
    {
        char name[16] = {};
        return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, name, sizeof name) > 0
                   ? String(name)
                   : String();
    }

    std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

    String programPath() override { return modulePath(); }

    int desktopFolder(String& path) override
    {
        LPITEMIDLIST items = nullptr;
        if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &items)) || !items)
            return 0;
        char buffer[MAX_PATH] = {};
        const BOOL found = SHGetPathFromIDListA(items, buffer);
        CoTaskMemFree(items);
        if (!found)
            return 0;
        path = buffer;
        return 1;
    }

    String localDateTimeText(std::int64_t seconds) override
    {
        const auto ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
        const FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
        FILETIME local{};
        SYSTEMTIME time{};
        if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time))
            return String();
        char date[128] = {};
        char clock[128] = {};
        if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, sizeof date) ||
            !GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof clock))
            return String();
        String text;
        text.format("%s %s", date, clock);
        return text;
    }

    int get(const char* url, String& reply) override
    {
        return http_.get(url, "AutoUpdate", reply, 0, nullptr, acceptAllEvents, nullptr);
    }

    int download(const char* url, const char* destination) override
    {
        DownloadRequest request;
        request.url = url;
        request.agent = "AutoUpdate";
        request.destination = destination;
        request.callback = acceptAllEvents;
        request.headers = "Accept: */*\r\n\r\n";
        return http_.download(request);
    }

    bool fileExists(const char* path) override { return nivo::fileExists(path); }
    int deleteFile(const char* path) override { return nivo::deleteFile(path); }
    int moveFile(const char* from, const char* to) override { return MoveFileA(from, to) ? 1 : 0; }

    int extractZip(const char* archive, const char* directory, std::vector<String>& written) override
    {
        ZipExtractor extractor;
        return extractor.extractAll(archive, directory, &written);
    }

    std::string readFileStart(const char* path, std::size_t count) override
    {
        File file;
        std::string head(count, '\0');
        const std::int64_t got = file.open(path, FileMode::Read) ? file.read(head.data(), count) : 0;
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return head;
    }

    // Authenticode through WinVerifyTrust, without any user interface; a system without the trust
    // library cannot vouch for a file, so nothing verifies there.
    int verifySignature(const char* path) override
    {
        using VerifyFunction = LONG(WINAPI*)(HWND, GUID*, LPVOID);
        DynamicLibrary wintrust("wintrust.dll");
        const auto verify = wintrust.function<VerifyFunction>("WinVerifyTrust");
        if (!verify)
            return 0;
        const std::u16string wide = narrowToUtf16(path);
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = reinterpret_cast<LPCWSTR>(wide.c_str());
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        return status == ERROR_SUCCESS ? 1 : 0;
    }

    int launch(const char* file, const char* directory) override { return runShell(file, directory); }

private:
    static LRESULT CALLBACK hook(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<WindowsUpdatePlatform*>(GetPropA(window, kSubclassProperty));
        if (!self)
            return DefWindowProcA(window, message, wParam, lParam);
        LRESULT result = 0;
        if (self->handle(window, message, wParam, result))
            return result;
        return CallWindowProcA(self->previous_, window, message, wParam, lParam);
    }

    // The questions and their Help button, on the owner window's thread.
    bool handle(HWND window, UINT message, WPARAM wParam, LRESULT& result)
    {
        if (message == message_ && message_ != 0) {
            const UpdatePrompt empty;
            const UpdatePrompt& prompt = prompt_ ? *prompt_ : empty;
            promptShowing_ = true;
            UINT type = kQuestionBox;
            const String& text = wParam == 0 ? prompt.info : prompt.restart;
            if (wParam == 0 && !prompt.helpUrl.empty())
                type |= MB_HELP;
            result = MessageBoxA(window, text.c_str(), prompt.caption.c_str(), type) == IDYES ? 1 : 0;
            promptShowing_ = false;
            return true;
        }
        if (message == WM_HELP && promptShowing_) {
            // The box stays; the help page opens beside it.
            if (prompt_ && !prompt_->helpUrl.empty())
                runShell(prompt_->helpUrl.c_str(), nullptr);
            result = TRUE;
            return true;
        }
        return false;
    }

    UpdateServices services_;
    HttpClient http_;
    HWND window_ = nullptr;
    WNDPROC previous_ = nullptr;
    UINT message_ = 0;
    const UpdatePrompt* prompt_ = nullptr;
    std::atomic<bool> promptShowing_{false};
};

} // namespace

std::unique_ptr<UpdatePlatform> makePlatformUpdatePlatform(UpdateServices services)
{
    return std::make_unique<WindowsUpdatePlatform>(std::move(services));
}

} // namespace nivo
