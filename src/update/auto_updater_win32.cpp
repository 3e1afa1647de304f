// The Windows layer of the update check: the owner window's questions, the program's version and
// folders, WinINet, the archive extractor, Authenticode checks and the shell.
#include "update/auto_updater.h"

#include "base/file.h"
#include "base/handler_scope.h"
#include "base/module.h"
#include "base/shell.h"
#include "base/text_format.h"
#include "base/window_subclass.h"
#include "http/http_client.h"
#include "update/authenticode_signer_win32.h"
#include "update/zip_extractor.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace nivo {

namespace {

// Registering this text yields the same message number in every program of the session that
// registers it, so the number cannot clash with the owner window's own messages.
constexpr const char* kPromptMessageName = "_C_AutoUpdate";
constexpr UINT kQuestionBox = MB_YESNO | MB_ICONQUESTION; // 0x24
constexpr std::uint32_t kShortDate = 1;                   // DATE_SHORTDATE
constexpr std::uint32_t kNoSeconds = 2;                   // TIME_NOSECONDS

class WindowsUpdatePlatform final : public UpdatePlatform {
public:
    explicit WindowsUpdatePlatform(UpdateServices services) : services_(std::move(services)) {}

    // A callback left unset in the services gives null here; machineIdText likewise gives an empty
    // text.
    std::unique_ptr<UpdateSettings> openSettings(bool portable, bool currentUserRoot,
                                                 const char* keyPath) override
    {
        return services_.openSettings ? services_.openSettings(portable, currentUserRoot, keyPath) : nullptr;
    }

    // Subclasses the owner window, unless it already carries the updater's subclass (then nothing
    // changes and no question can be asked).
    bool attach(void* window) override
    {
        // The flags are reset before the subclass goes in, because a withdrawal stays in force
        // until the next attach and would answer every later question with No.
        promptShowing_ = false;
        withdrawn_ = false;
        message_ = RegisterWindowMessageA(kPromptMessageName);
        // Kept even when the subclass cannot be installed, so closeOwner still reaches the window
        // while ask returns false.
        window_ = static_cast<HWND>(window);
        return subclass_.install(window_, &WindowsUpdatePlatform::hook, this) != 0;
    }

    void detach() override { subclass_.release(); }

    bool ask(int question, const UpdatePrompt& prompt) override
    {
        if (!subclass_.installed())
            return false;
        // A bare pointer is enough: the caller's prompt outlives the blocking send below, and the
        // pointer is cleared before returning. A send that fails returns 0 and so counts as No.
        prompt_ = &prompt;
        // Sent, not posted: the check thread waits for the owner window's thread to answer.
        const LRESULT answer = SendMessageA(window_, message_, static_cast<WPARAM>(question), 0);
        prompt_ = nullptr;
        return answer == 1;
    }

    void closeOwner() override
    {
        // Posted, so the caller does not wait while the window closes. Before attach there is no
        // window and nothing happens.
        if (window_)
            PostMessageA(window_, WM_CLOSE, 0, 0);
    }

    // The box runs its own loop on this thread; a No sent into it ends that loop once the caller's
    // handler has returned to it.
    void withdrawQuestions() override
    {
        // Set before looking for a box, so a question whose message arrives later is answered No
        // without being shown. Call this on the owner window's thread: the search below covers the
        // current thread's windows only.
        withdrawn_ = true;
        if (promptShowing_)
            EnumThreadWindows(GetCurrentThreadId(), &WindowsUpdatePlatform::answerNo,
                              reinterpret_cast<LPARAM>(window_));
    }

    bool programVersion(String& text, unsigned& major, unsigned& minor) override
    {
        // The three outputs are written even when the result is false, which means that no version
        // text was found.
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
        // The count returned includes the terminating zero, so "en" gives 3; 0 means failure and
        // becomes an empty text.
        return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, name, sizeof name) > 0
                   ? String(name)
                   : String();
    }

    std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

    String programPath() override { return modulePath(); }

    // Gives the date and the time joined by a space, or an empty text if the conversion or either
    // half fails, so a caller never gets half a timestamp.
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

    // No callback: the transfers keep WinINet's no-cookies flag, so the hosts a reply names never
    // see the user's cookies and cannot set any.
    bool get(const char* url, String& reply) override
    {
        return http_.get(url, "AutoUpdate", reply, 0, nullptr, nullptr, nullptr);
    }

    bool download(const char* url, const char* destination) override
    {
        DownloadRequest request;
        request.url = url;
        request.agent = "AutoUpdate";
        request.destination = destination;
        request.headers = "Accept: */*\r\n\r\n";
        return http_.download(request);
    }

    // Acts on the one client that get and download share, so it is not tied to a single transfer.
    void cancelTransfers() override { http_.cancel(); }
    void allowTransfers() override { http_.resume(); }

    bool fileExists(const char* path) override { return nivo::fileExists(path); }
    bool deleteFile(const char* path) override { return nivo::deleteFile(path) != 0; }
    bool moveFile(const char* from, const char* to) override { return MoveFileA(from, to) != 0; }
    bool createDirectory(const char* path) override { return nivo::createDirectory(path); }
    void removeDirectoryTree(const char* path) override
    {
        // The result is dropped on purpose: callers are not told when the folder could not be
        // removed.
        static_cast<void>(nivo::removeDirectoryTree(path));
    }

    bool extractZip(const char* archive, const char* directory, std::vector<String>& written) override
    {
        ZipExtractor extractor;
        return extractor.extractAll(archive, directory, &written);
    }

    std::string readFileStart(const char* path, std::size_t count) override
    {
        File file;
        // The buffer starts at the full count and is cut to what was read: with a count of 64 and
        // 10 bytes read, the result has 10 bytes. A file that cannot be opened gives an empty
        // string.
        std::string head(count, '\0');
        const std::int64_t got = file.open(path, FileMode::Read) ? file.read(head.data(), count) : 0;
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return head;
    }

    ImageTrust checkPublisher(const char* path, std::unique_ptr<HeldFile>* hold) override
    {
        // The signer to compare with is looked up on the first call and kept for this object's
        // lifetime. It comes from the program named in the services or, when none is named, from
        // the running module.
        if (!programSignerKnown_) {
            const String program =
                services_.publisherProgram.empty() ? modulePath() : String(services_.publisherProgram);
            programSigner_ = authenticodeSigner(program.c_str(), nullptr);
            programSignerKnown_ = true;
        }
        if (!hold)
            return publisherVerdict(programSigner_, authenticodeSigner(path, nullptr));
        // The file is opened before its signature is read, and the signature is read through that
        // same handle, so the verdict belongs to the very file that is handed over. Only a Trusted
        // verdict passes ownership to the caller; otherwise `hold` is left as it was and the file
        // is released on return.
        auto held = std::make_unique<WriteLockedFile>();
        if (!held->open(path))
            return ImageTrust::NotSigned;
        const ImageTrust trust = publisherVerdict(programSigner_, authenticodeSigner(path, held->handle()));
        if (trust == ImageTrust::Trusted)
            *hold = std::move(held);
        return trust;
    }

    bool launch(const char* file, const char* directory) override
    {
        return runProgram(file, nullptr, directory) != 0;
    }

private:
    // A plain function pointer carries no object, so the pointer given to install comes back as
    // `self`. The result is 1 exactly when handle has set *result.
    static int hook(HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result, void* self)
    {
        return static_cast<WindowsUpdatePlatform*>(self)->handle(window, message, wParam, *result) ? 1 : 0;
    }

    // The questions and their Help button, on the owner window's thread.
    bool handle(HWND window, UINT message, WPARAM wParam, LRESULT& result)
    {
        // A failed registration leaves message_ at 0, which is WM_NULL; without the second test,
        // that harmless message would open a box.
        if (message == message_ && message_ != 0) {
            // The box is a handler of the owner window's thread: an Exit chosen meanwhile withdraws it
            // and waits until it has closed.
            if (withdrawn_) {
                result = 0;
                return true;
            }
            const HandlerScope scope;
            // Stands in when the message arrives while no ask is running, so that no null prompt
            // is read.
            const UpdatePrompt empty;
            const UpdatePrompt& prompt = prompt_ ? *prompt_ : empty;
            // True only while the box is up. MessageBoxA runs a nested message loop, so this same
            // function can be entered again for WM_HELP before the call returns.
            promptShowing_ = true;
            UINT type = kQuestionBox;
            // Question 0 shows the info text and may have a Help button; any other number shows
            // the restart text without one.
            const String& text = wParam == 0 ? prompt.info : prompt.restart;
            if (wParam == 0 && !prompt.helpUrl.empty())
                type |= MB_HELP;
            // No, and a box that could not be shown, both give 0.
            result = MessageBoxA(window, text.c_str(), prompt.caption.c_str(), type) == IDYES ? 1 : 0;
            promptShowing_ = false;
            return true;
        }
        // Outside a question WM_HELP is passed on, so the owner window keeps its own help
        // handling.
        if (message == WM_HELP && promptShowing_) {
            // The box stays; the help page opens beside it.
            if (prompt_ && !prompt_->helpUrl.empty())
                runProgram(prompt_->helpUrl.c_str());
            result = TRUE;
            return true;
        }
        return false;
    }

    // Called for each window of the thread: TRUE goes on to the next, FALSE ends the search once a
    // box has been answered.
    static BOOL CALLBACK answerNo(HWND box, LPARAM owner)
    {
        // "#32770", the system's dialog class, needs 7 bytes with its terminating zero. A longer
        // name is cut to 7 characters and so cannot compare equal.
        char className[8] = {};
        GetClassNameA(box, className, sizeof className);
        if (GetWindow(box, GW_OWNER) != reinterpret_cast<HWND>(owner) ||
            std::strcmp(className, "#32770") != 0)
            return TRUE;
        // The same command that pressing the No button produces.
        PostMessageA(box, WM_COMMAND, IDNO, 0);
        return FALSE;
    }

    UpdateServices services_;
    HttpClient http_;
    WindowSubclass<subclass_tag::kUpdateWindow> subclass_;
    HWND window_ = nullptr;
    UINT message_ = 0;
    const UpdatePrompt* prompt_ = nullptr;
    std::atomic<bool> promptShowing_{false};
    bool withdrawn_ = false; // only the owner window's thread uses it
    std::string programSigner_;
    // Kept apart from the text so that an empty signer is remembered too and not looked up again.
    bool programSignerKnown_ = false;
};

} // namespace

std::unique_ptr<UpdatePlatform> makePlatformUpdatePlatform(UpdateServices services)
{
    return std::make_unique<WindowsUpdatePlatform>(std::move(services));
}

} // namespace nivo
