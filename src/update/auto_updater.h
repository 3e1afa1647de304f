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

    // The running program and its user.
    [[nodiscard]] virtual bool programVersion(String& text, unsigned& major, unsigned& minor) = 0;
    virtual String machineIdText() = 0; // the identity for the update query (purpose byte 4)
    virtual String userLanguage() = 0;  // two-letter ISO 639 name; empty when unknown
    virtual std::int64_t now() = 0;     // seconds since 1970-01-01 UTC
    virtual String programPath() = 0;   // full path of the executable; empty when unknown
    [[nodiscard]] virtual bool desktopFolder(String& path) = 0;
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
    virtual std::string readFileStart(const char* path, std::size_t count) = 0; // fewer bytes at the end
    [[nodiscard]] virtual bool verifySignature(const char* path) = 0; // an Authenticode signature verifies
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

    // The check itself (the check thread's body): true when an update was installed and relaunched.
    [[nodiscard]] bool runCheck();

    // The query URL for a version text and machine identity.
    String queryUrl(const char* versionText, const char* machineId);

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
    [[nodiscard]] bool verifiedImage(const char* path);
    void removeLeftover(const char* path);
    String programDirectory();

    std::unique_ptr<UpdatePlatform> platform_;
    std::unique_ptr<UpdateSettings> settings_;
    Thread thread_;
    std::atomic<bool> querying_{false};
    String url_;
    void* window_ = nullptr;
    String lastCheckName_;
    std::uint32_t modeFlags_ = 0;
    String inventoryName_;
    String inventoryType_;
    UpdatePrompt prompt_;
    String launchTarget_;
    bool stepSuccess_ = false;
};

// Names from the reply are file names in one folder: empty ones and ones holding a separator, a
// drive or ".." are refused.
bool isPlainFileName(const String& name);
// The new- or old-file name ("_new", "_old") of `name` in `directory` (which ends in a separator).
String derivedFileName(const String& directory, const String& name, const char* suffix);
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
};

std::unique_ptr<UpdatePlatform> makePlatformUpdatePlatform(UpdateServices services = {});

} // namespace nivo
