#pragma once
// AutoUpdater: at most once a week asks the update server whether a newer version exists; with the
// user's consent downloads the files, keeps the current ones as "_old" copies, puts the new ones in
// place (or unpacks a ZIP archive), and starts the new program while the running one closes.
#include "base/string.h"
#include "base/thread.h"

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
    virtual int setInt(const char* name, std::int32_t value) = 0;
    virtual int getString(const char* name, String& output) = 0; // empty when missing
    virtual int setString(const char* name, const char* text) = 0;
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
    // state), `ask` puts one there and waits for the answer (1 for Yes), `closeOwner` asks the window
    // to close.
    virtual int attach(void* window) = 0;
    virtual void detach() = 0;
    virtual int ask(int question, const UpdatePrompt& prompt) = 0;
    virtual void closeOwner() = 0;

    // The running program and its user.
    virtual int programVersion(String& text, unsigned& major, unsigned& minor) = 0; // 0: unknown
    virtual String machineIdText() = 0; // the identity for the update query (purpose byte 4)
    virtual String userLanguage() = 0;  // two-letter ISO 639 name; empty when unknown
    virtual std::int64_t now() = 0;     // seconds since 1970-01-01 UTC
    virtual String programPath() = 0;   // full path of the executable; empty when unknown
    virtual int desktopFolder(String& path) = 0;
    virtual String localDateTimeText(std::int64_t seconds) = 0; // short date and time, no seconds

    // The network, with the updater's agent, headers and callback.
    virtual int get(const char* url, String& reply) = 0;
    virtual int download(const char* url, const char* destination) = 0;

    // Files.
    virtual bool fileExists(const char* path) = 0;
    virtual int deleteFile(const char* path) = 0; // attributes reset first
    virtual int moveFile(const char* from, const char* to) = 0;
    // Unpacks the archive into `directory` and lists the files it wrote.
    virtual int extractZip(const char* archive, const char* directory, std::vector<String>& written) = 0;
    virtual std::string readFileStart(const char* path, std::size_t count) = 0; // fewer bytes at the end
    virtual int verifySignature(const char* path) = 0; // 1 when an Authenticode signature verifies
    virtual int launch(const char* file, const char* directory) = 0;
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

    // Stops a running check, applies the weekly limit (when `lastCheckName` is given) and starts the
    // check thread. 1 when a check was started. An empty URL means no check.
    int start(const char* url, void* window, bool currentUserRoot, const char* keyPath,
              const char* lastCheckName, std::uint32_t modeFlags, const char* inventoryName,
              const char* inventoryType);
    void stop(); // waits for the check to end, then lets the owner window go
    String lastCheckText();

    // The check itself (the check thread's body): 1 when an update was installed and relaunched.
    int runCheck();

    // The query URL for a version text and machine identity.
    String queryUrl(const char* versionText, const char* machineId);

private:
    struct Pass;

    int localizedValue(XmlDocument& document, XmlNode* base, const char* path, String& output);
    int runPass(XmlDocument& document, XmlNode* base, int (AutoUpdater::*entry)(XmlDocument&, XmlNode&));
    int downloadEntry(XmlDocument& document, XmlNode& entry);
    int backupEntry(XmlDocument& document, XmlNode& entry);
    int installEntry(XmlDocument& document, XmlNode& entry);
    int launchAfterInstall(XmlDocument& document, XmlNode* base);
    int checkedImage(const char* path);
    int verifiedImage(const char* path);
    String programDirectory();

    std::unique_ptr<UpdatePlatform> platform_;
    std::unique_ptr<UpdateSettings> settings_;
    Thread thread_;
    String url_;
    void* window_ = nullptr;
    String lastCheckName_;
    std::uint32_t modeFlags_ = 0;
    String inventoryName_;
    String inventoryType_;
    UpdatePrompt prompt_;
    String launchTarget_;
    int stepSuccess_ = 0;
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
