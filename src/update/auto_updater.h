#pragma once
// AutoUpdater: at most once a week asks the update server whether a newer version exists; with the
// user's consent downloads the files, keeps the current ones as "_old" copies, puts the new ones in
// place (or unpacks a ZIP archive), and starts the new program while the running one closes.
#include "base/string.h"
#include "base/thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nivo {

class XmlDocument;
class XmlNode;

// The updater's own settings values ("LastCheck", "LastCheckVersion").
class UpdateSettings {
public:
    virtual ~UpdateSettings() = default;
    virtual std::int32_t getInt(const char* name, std::int32_t defaultValue) = 0;
    [[nodiscard]] virtual bool setInt(const char* name, std::int32_t value) = 0;
    // Empty when missing; false when the store can tell it is missing, or cannot read it.
    [[nodiscard]] virtual bool getString(const char* name, String& output) = 0;
    [[nodiscard]] virtual bool setString(const char* name, const char* text) = 0;
};

// The texts of the two questions, read from the server's reply.
struct UpdatePrompt {
    String caption;
    String info;    // the update question (with a Help button when there is a help URL)
    String restart; // the restart question
    String helpUrl;
};

// What the check of a downloaded program, library or installer found.
enum class ImageTrust {
    Trusted,         // its signature verifies and names the running program's own publisher
    NotSigned,       // no signature, or one that does not verify
    OtherPublisher,  // a valid signature, but of another publisher
    ProgramUnsigned, // the running program itself is unsigned (a development build): it takes no
                     // executable content from an update at all
};

// The verdict from the publishers' certificates (compared by their public keys): `programSigner` is
// empty for an unsigned running program, `imageSigner` empty when the image's signature is missing
// or does not verify.
ImageTrust publisherVerdict(const std::string& programSigner, const std::string& imageSigner);

// A checked file kept open against writes, renames and deletion until it is released.
class HeldFile {
public:
    virtual ~HeldFile() = default;
};

// What the updater needs from the system. The Windows layer implements it; tests script it.
class UpdatePlatform {
public:
    static constexpr int kAskUpdate = 0;
    static constexpr int kAskRestart = 1;

    virtual ~UpdatePlatform() = default;

    // The settings store of the kind asked for (`portable`: the file beside the executable); none
    // when there is none (then nothing is remembered).
    virtual std::unique_ptr<UpdateSettings> openSettings(bool portable, bool currentUserRoot,
                                                         const char* keyPath) = 0;

    // The owner window: `attach` prepares the questions on its thread (and clears the prompt-showing
    // state), `ask` puts one there and waits for the answer (true for Yes; No when `attach` failed),
    // `closeOwner` asks the window to close.
    [[nodiscard]] virtual bool attach(void* window) = 0;
    virtual void detach() = 0;
    [[nodiscard]] virtual bool ask(int question, const UpdatePrompt& prompt) = 0;
    virtual void closeOwner() = 0;
    // On the owner window's thread, as it closes: a question on screen ends as No, and later ones are
    // answered No without being shown (until the next `attach`).
    virtual void withdrawQuestions() = 0;

    // The running program and its user.
    [[nodiscard]] virtual bool programVersion(String& text, unsigned& major, unsigned& minor) = 0;
    virtual String machineIdText() = 0; // the identity for the update query (purpose byte 4)
    virtual String userLanguage() = 0;  // two-letter ISO 639 name; empty when unknown
    virtual std::int64_t now() = 0;     // seconds since 1970-01-01 UTC
    virtual String programPath() = 0;   // full path of the executable; empty when unknown
    virtual String localDateTimeText(std::int64_t seconds) = 0; // short date and time, no seconds

    // The network, with the updater's agent, headers and callback.
    [[nodiscard]] virtual bool get(const char* url, String& reply) = 0;
    [[nodiscard]] virtual bool download(const char* url, const char* destination) = 0;
    // Any thread: ends the transfer waiting on the server and fails later ones until `allowTransfers`.
    virtual void cancelTransfers() {}
    virtual void allowTransfers() {}

    // Files.
    virtual bool fileExists(const char* path) = 0;
    [[nodiscard]] virtual bool deleteFile(const char* path) = 0; // attributes reset first
    [[nodiscard]] virtual bool moveFile(const char* from, const char* to) = 0;
    // Unpacks the archive into `directory` and lists the files it wrote.
    [[nodiscard]] virtual bool extractZip(const char* archive, const char* directory,
                                          std::vector<String>& written) = 0;
    [[nodiscard]] virtual bool createDirectory(const char* path) = 0; // it exists afterwards
    virtual void removeDirectoryTree(const char* path) = 0;
    virtual std::string readFileStart(const char* path, std::size_t count) = 0; // fewer bytes at the end
    // Checks the Authenticode signature of `path` against the running program's publisher. With
    // `hold`, the file is opened against writes first, the check reads that open file, and `hold`
    // keeps it so until it is released.
    [[nodiscard]] virtual ImageTrust checkPublisher(const char* path, std::unique_ptr<HeldFile>* hold) = 0;
    [[nodiscard]] virtual bool launch(const char* file, const char* directory) = 0;
};

// What an update check is started with.
struct UpdateCheckRequest {
    String url;                          // empty: no update server is configured, so no check
    void* window = nullptr;              // the window that receives the checker's messages
    bool currentUserRoot = false;        // the settings key lies under HKEY_CURRENT_USER; false for none
    const char* keyPath = nullptr;       // none: the check remembers nothing
    const char* lastCheckName = nullptr; // none: no weekly limit, no declined version
    std::uint32_t modeFlags = 0;         // AutoUpdater::kInventoryQuery, AutoUpdater::kPortable
    const char* inventoryName = nullptr;
    const char* inventoryType = "1";
};

class AutoUpdater {
public:
    static constexpr std::uint32_t kInventoryQuery = 1;    // mode bit 0
    static constexpr std::uint32_t kPortable = 4;          // mode bit 2
    static constexpr std::int64_t kCheckInterval = 604800; // a week in seconds

    // The platform layer of makePlatformUpdatePlatform (none on Linux: no check is ever made there).
    explicit AutoUpdater(std::unique_ptr<UpdatePlatform> platform);
    ~AutoUpdater();
    AutoUpdater(const AutoUpdater&) = delete;
    AutoUpdater& operator=(const AutoUpdater&) = delete;

    // Stops a running check, applies the weekly limit (when the request names the last-check value)
    // and starts the check thread. True when a check was started; an empty URL means no check.
    [[nodiscard]] bool start(const UpdateCheckRequest& request);
    // Ends the check's transfer, waits for the check to end, then lets the owner window go.
    void stop();
    // Waits for a running check to end by itself; the caller's messages keep flowing, so a question
    // gets its answer.
    void waitForCheck();
    // Waits up to `milliseconds` for a running check; false when it still waits for the update
    // server's reply then (the owner may end the process without it). A check past its query (a
    // question, an installation) is waited for without limit.
    bool waitUnlessQuerying(std::uint32_t milliseconds);
    String lastCheckText();
    // The owner window closes (Exit): a question on screen or still to come is answered No at once, and
    // that No does not mark the offered version as declined. Called on the owner window's thread.
    void withdrawQuestions();

    // The check itself (the check thread's body): true when an update was installed and relaunched.
    [[nodiscard]] bool runCheck();

    // The query URL for a version text and machine identity.
    String queryUrl(const char* versionText, const char* machineId);

    // Why the last check refused a program, library or installer (Trusted when it refused none).
    ImageTrust lastRefusal() const { return refusal_; }

private:
    struct Pass;

    using EntryStep = bool (AutoUpdater::*)(XmlDocument&, XmlNode&);

    [[nodiscard]] bool localizedValue(XmlDocument& document, XmlNode* base, const char* path, String& output);
    [[nodiscard]] bool runPass(XmlDocument& document, XmlNode* base, EntryStep entry);
    [[nodiscard]] bool downloadEntry(XmlDocument& document, XmlNode& entry);
    [[nodiscard]] bool backupEntry(XmlDocument& document, XmlNode& entry);
    [[nodiscard]] bool installEntry(XmlDocument& document, XmlNode& entry);
    [[nodiscard]] bool launchAfterInstall(XmlDocument& document, XmlNode* base);
    [[nodiscard]] bool checkedImage(const char* path);
    [[nodiscard]] bool verifiedImage(const char* path, std::unique_ptr<HeldFile>* hold = nullptr);
    [[nodiscard]] bool trusted(const char* path, std::unique_ptr<HeldFile>* hold);
    [[nodiscard]] bool installArchive(const String& directory, const String& zip);
    [[nodiscard]] bool stagedFilesAcceptable(const String& staging, const std::vector<String>& staged);
    [[nodiscard]] bool moveStagedFiles(const String& staging, const String& directory,
                                       const std::vector<String>& staged);
    [[nodiscard]] bool writableName(const String& name);
    void removeLeftover(const char* path);
    String programDirectory();

    std::unique_ptr<UpdatePlatform> platform_;
    std::unique_ptr<UpdateSettings> settings_;
    Thread thread_;
    std::atomic<bool> querying_{false};
    std::atomic<bool> questionsWithdrawn_{false};
    String url_;
    void* window_ = nullptr;
    String lastCheckName_;
    std::uint32_t modeFlags_ = 0;
    String inventoryName_;
    String inventoryType_;
    UpdatePrompt prompt_;
    String launchTarget_;
    bool stepSuccess_ = false;
    ImageTrust refusal_ = ImageTrust::Trusted;
};

// Names from the reply are file names in one folder: empty ones and ones holding a separator, a
// drive or ".." are refused.
bool isPlainFileName(const String& name);
// The new- or old-file name ("_new", "_old") of `name` in `directory` (which ends in a separator).
String derivedFileName(const String& directory, const String& name, const char* suffix);
// Names an update never writes in the program's folder: the settings file of the program at
// `programPath` (its name with ".ini"), the portable marker and the staging folder (any letter case,
// trailing dots and spaces ignored as Windows ignores them).
bool isProtectedName(const String& name, const String& programPath);
// The folder an archive is unpacked into before it is checked, inside the program's folder.
inline constexpr const char* kStagingFolderName = "update-staging";
// Only programs and installer packages are started: the shell hands other names (.bat, .hta, ...)
// to other handlers whatever the file holds.
bool isLaunchableName(const String& path);
// An http:// or https:// address (any letter case).
bool isWebUrl(const String& url);
// The file name a download URL gives: after the first '=' when there is one, after the last separator.
String urlFileName(const String& url);
// Whether the first bytes of a file (and its name) make it a program, library or installer package.
bool isExecutableImage(const std::string& head, const String& path);

// The update URL: "http://" + host + "/data/update.php?p=nivo", the host being `hostOverride` when
// it is not empty, else the build's default; empty (no check) when both are empty.
String updateUrl(const char* hostOverride);

// What the application hands the platform layer: its settings store and the machine identity.
struct UpdateServices {
    std::function<std::unique_ptr<UpdateSettings>(bool portable, bool currentUserRoot, const char* keyPath)>
        openSettings;
    std::function<String()> machineIdText;
    // The program whose publisher may sign updates; empty for the running program itself.
    std::string publisherProgram;
};

std::unique_ptr<UpdatePlatform> makePlatformUpdatePlatform(UpdateServices services = {});

} // namespace nivo
