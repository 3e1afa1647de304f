// The Windows layer of the update check: the owner window's questions, the program's version and
// folders, WinINet, the archive extractor, Authenticode checks and the shell.
#include "update/auto_updater.h"

#include "base/code_page.h"
#include "base/dynamic_library.h"
#include "base/file.h"
#include "base/handler_scope.h"
#include "base/module.h"
#include "base/shell.h"
#include "base/text_format.h"
#include "base/window_subclass.h"
#include "http/http_client.h"
#include "update/zip_extractor.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <atomic>
#include <ctime>

namespace nivo {

namespace {

constexpr const char* kPromptMessageName = "_C_AutoUpdate";
constexpr UINT kQuestionBox = MB_YESNO | MB_ICONQUESTION; // 0x24
constexpr int kDesktopFolder = 0;                         // CSIDL_DESKTOP
constexpr std::uint32_t kShortDate = 1;                   // DATE_SHORTDATE
constexpr std::uint32_t kNoSeconds = 2;                   // TIME_NOSECONDS

class WindowsUpdatePlatform final : public UpdatePlatform {
public:
    explicit WindowsUpdatePlatform(UpdateServices services) : services_(std::move(services)) {}

    std::unique_ptr<UpdateSettings> openSettings(bool portable, bool currentUserRoot,
                                                 const char* keyPath) override
    {
        return services_.openSettings ? services_.openSettings(portable, currentUserRoot, keyPath) : nullptr;
    }

    // Subclasses the owner window, unless it already carries the updater's subclass (then nothing
    // changes and no question can be asked).
    bool attach(void* window) override
    {
        promptShowing_ = false;
        message_ = RegisterWindowMessageA(kPromptMessageName);
        window_ = static_cast<HWND>(window);
        return subclass_.install(window_, &WindowsUpdatePlatform::hook, this) != 0;
    }

    void detach() override { subclass_.release(); }

    bool ask(int question, const UpdatePrompt& prompt) override
    {
        if (!subclass_.installed())
            return false;
        prompt_ = &prompt;
        // Sent, not posted: the check thread waits for the owner window's thread to answer.
        const LRESULT answer = SendMessageA(window_, message_, static_cast<WPARAM>(question), 0);
        prompt_ = nullptr;
        return answer == 1;
    }

    void closeOwner() override
    {
        if (window_)
            PostMessageA(window_, WM_CLOSE, 0, 0);
    }

    bool programVersion(String& text, unsigned& major, unsigned& minor) override
    {
        text = versionString("FileVersion");
        const FileVersion version = parseFileVersion(text.c_str());
        major = version.major;
        minor = version.minor;
        return !text.empty();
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

    bool desktopFolder(String& path) override { return specialFolder(kDesktopFolder, path) != 0; }

    String localDateTimeText(std::int64_t seconds) override
    {
        SystemTime time;
        if (!systemTimeFromUnix(seconds, true, time))
            return String();
        const String date = dateText(kShortDate, &time);
        const String clock = timeText(kNoSeconds, &time);
        if (date.empty() || clock.empty())
            return String();
        String text;
        text.format("%s %s", date.c_str(), clock.c_str());
        return text;
    }

    bool get(const char* url, String& reply) override
    {
        return http_.get(url, "AutoUpdate", reply, 0, nullptr, acceptAllEvents, nullptr);
    }

    bool download(const char* url, const char* destination) override
    {
        DownloadRequest request;
        request.url = url;
        request.agent = "AutoUpdate";
        request.destination = destination;
        request.callback = acceptAllEvents;
        request.headers = "Accept: */*\r\n\r\n";
        return http_.download(request);
    }

    void cancelTransfers() override { http_.cancel(); }
    void allowTransfers() override { http_.resume(); }

    bool fileExists(const char* path) override { return nivo::fileExists(path); }
    bool deleteFile(const char* path) override { return nivo::deleteFile(path) != 0; }
    bool moveFile(const char* from, const char* to) override { return MoveFileA(from, to) != 0; }

    bool extractZip(const char* archive, const char* directory, std::vector<String>& written) override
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
    bool verifySignature(const char* path) override
    {
        using VerifyFunction = LONG(WINAPI*)(HWND, GUID*, LPVOID);
        DynamicLibrary wintrust("wintrust.dll");
        const auto verify = wintrust.function<VerifyFunction>("WinVerifyTrust");
        if (!verify)
            return false;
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
        return status == ERROR_SUCCESS;
    }

    bool launch(const char* file, const char* directory) override
    {
        return runProgram(file, nullptr, directory) != 0;
    }

private:
    static int hook(HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result, void* self)
    {
        return static_cast<WindowsUpdatePlatform*>(self)->handle(window, message, wParam, *result) ? 1 : 0;
    }

    // The questions and their Help button, on the owner window's thread.
    bool handle(HWND window, UINT message, WPARAM wParam, LRESULT& result)
    {
        if (message == message_ && message_ != 0) {
            // The box is a handler of the owner window's thread: an Exit chosen meanwhile waits for
            // the answer.
            const HandlerScope scope;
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
                runProgram(prompt_->helpUrl.c_str());
            result = TRUE;
            return true;
        }
        return false;
    }

    UpdateServices services_;
    HttpClient http_;
    WindowSubclass<subclass_tag::kUpdateWindow> subclass_;
    HWND window_ = nullptr;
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
