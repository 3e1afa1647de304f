#include "update/auto_updater.h"

#include "base/code_page.h"
#include "base/file.h"
#include "settings/settings_store.h"
#include "update/xml_document.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifndef NIVO_UPDATE_HOST
#define NIVO_UPDATE_HOST ""
#endif

namespace nivo {

namespace {

constexpr const char* kLastCheckValue = "LastCheck";

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// "%u.%u"
bool parseVersion(const String& text, unsigned& major, unsigned& minor)
{
    return std::sscanf(text.c_str(), "%u.%u", &major, &minor) == 2;
}

} // namespace

bool isPlainFileName(const String& name)
{
    if (name.empty() || name.find(':') != String::npos || name.find("..") != String::npos)
        return false;
    if (name.find('\\') != String::npos || name.find('/') != String::npos)
        return false;
    // Windows drops trailing dots and spaces: a name made only of them is the folder itself.
    return std::ranges::any_of(name.view(), [](char c) { return c != '.' && c != ' '; });
}

bool isProtectedName(const String& name, const String& programPath)
{
    String trimmed(name);
    while (!trimmed.empty() &&
           (trimmed.at(trimmed.length() - 1) == '.' || trimmed.at(trimmed.length() - 1) == ' '))
        trimmed.truncate(trimmed.length() - 1);
    return trimmed.equalsNoCase(SettingsStore::iniFileName(programPath.c_str()).c_str()) ||
           trimmed.equalsNoCase("portable.dat") || trimmed.equalsNoCase(kStagingFolderName);
}

bool isLaunchableName(const String& path)
{
    const String extension = path.extension();
    return extension.equalsNoCase("exe") || extension.equalsNoCase("msi");
}

ImageTrust publisherVerdict(const std::string& programSigner, const std::string& imageSigner)
{
    if (programSigner.empty())
        return ImageTrust::ProgramUnsigned;
    if (imageSigner.empty())
        return ImageTrust::NotSigned;
    return imageSigner == programSigner ? ImageTrust::Trusted : ImageTrust::OtherPublisher;
}

bool isWebUrl(const String& url)
{
    return url.compareNoCaseN("http://", 7) == 0 || url.compareNoCaseN("https://", 8) == 0;
}

String derivedFileName(const String& directory, const String& name, const char* suffix)
{
    String path(directory);
    path.append(name);
    // The extension runs from the last '.' after the last space or separator up to a '?'.
    std::size_t dot = String::npos;
    std::size_t end = path.length();
    for (std::size_t i = 0; i < path.length(); i += charLength(path.c_str() + i)) {
        const char c = path.at(i);
        if (charLength(path.c_str() + i) != 1)
            continue;
        if (c == '?') {
            end = i;
            break;
        }
        if (c == '.')
            dot = i;
        else if (c == ' ' || isSeparator(c))
            dot = String::npos;
    }
    const String extension = dot == String::npos ? String() : String(path.c_str() + dot, end - dot);
    // The stem loses a short extension (three characters at most) of the file name itself; a dot in
    // the directory part never counts.
    path.removeExtension(3);
    path.append(suffix);
    path.append(extension);
    return path;
}

String urlFileName(const String& url)
{
    const std::size_t equals = url.find('=');
    const String rest = equals == String::npos ? url : String(url.c_str() + equals + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < rest.length(); i += charLength(rest.c_str() + i)) {
        if (charLength(rest.c_str() + i) == 1 && isSeparator(rest.at(i)))
            start = i + 1;
    }
    return {rest.c_str() + start};
}

bool isExecutableImage(const std::string& head, const String& path)
{
    if (head.compare(0, 2, "MZ") == 0)
        return true; // programs, libraries, drivers, screen savers and installers built as programs
    static const char kCompoundFile[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    const String extension = path.extension();
    return head.compare(0, 8, kCompoundFile) == 0 &&
           (extension.equalsNoCase("msi") || extension.equalsNoCase("msp"));
}

String updateUrl(const char* hostOverride)
{
    const char* host = hostOverride && *hostOverride ? hostOverride : NIVO_UPDATE_HOST;
    String url;
    if (*host)
        url.format("http://%s/data/update.php?p=nivo", host);
    return url;
}

AutoUpdater::AutoUpdater(std::unique_ptr<UpdatePlatform> platform) : platform_(std::move(platform)) {}

AutoUpdater::~AutoUpdater()
{
    stop();
}

void AutoUpdater::stop()
{
    if (platform_ && thread_.running())
        platform_->cancelTransfers(); // a slow server must not hold up the program's end
    thread_.waitForEnd(0); // keeps the caller's messages flowing, so a pending question gets its answer
    if (platform_)
        platform_->detach();
}

void AutoUpdater::waitForCheck()
{
    thread_.waitForEnd(0);
}

bool AutoUpdater::waitUnlessQuerying(std::uint32_t milliseconds)
{
    if (!thread_.running())
        return true;
    thread_.waitForEnd(milliseconds);
    if (thread_.running() && querying_.load())
        return false;
    stop();
    return true;
}

bool AutoUpdater::start(const UpdateCheckRequest& request)
{
    stop();
    if (!platform_)
        return false;
    platform_->allowTransfers();
    url_ = request.url;
    window_ = request.window;
    lastCheckName_ = request.lastCheckName ? request.lastCheckName : "";
    modeFlags_ = request.modeFlags;
    inventoryName_ = request.inventoryName ? request.inventoryName : "";
    inventoryType_ = request.inventoryType ? request.inventoryType : "";
    settings_ = platform_->openSettings((request.modeFlags & kPortable) != 0, request.currentUserRoot,
                                        request.keyPath);
    if (url_.empty())
        return false;

    // The settings are a memory, not a condition: a value that cannot be written makes the next start
    // check again.
    if (!lastCheckName_.empty() && settings_) {
        const std::int32_t last = settings_->getInt(lastCheckName_.c_str(), 0);
        if (last == -1) {
            static_cast<void>(settings_->setInt(lastCheckName_.c_str(), 0));
            return false;
        }
        const auto now = static_cast<std::uint32_t>(platform_->now());
        if (static_cast<std::uint32_t>(last) + static_cast<std::uint32_t>(kCheckInterval) >= now)
            return false;
        static_cast<void>(settings_->setInt(lastCheckName_.c_str(), static_cast<std::int32_t>(now)));
    }
    // Without the owner window the check still runs; its questions are then answered No.
    questionsWithdrawn_ = false;
    static_cast<void>(platform_->attach(window_));
    return thread_.start([this](Thread&) { return runCheck() ? 1 : 0; }) != 0;
}

void AutoUpdater::withdrawQuestions()
{
    questionsWithdrawn_ = true;
    if (platform_)
        platform_->withdrawQuestions();
}

String AutoUpdater::lastCheckText()
{
    const std::int32_t last = settings_ ? settings_->getInt(kLastCheckValue, 0) : 0;
    if (last <= 0 || !platform_) // 0 or missing; -1 only marks a skipped check
        return {};
    return platform_->localDateTimeText(last);
}

String AutoUpdater::queryUrl(const char* versionText, const char* machineId)
{
    const char separator = url_.find('?') == String::npos ? '?' : '&';
    String query;
    if (!(modeFlags_ & kInventoryQuery)) {
        query.format("%s%cv=%s&id=%s", url_.c_str(), separator, versionText, machineId);
        return query;
    }
    String language = platform_->userLanguage();
    if (language.empty())
        language = "en";
    query.format("%s%ca=updates&d=0&f=16&l=%s&g=%s&i=<Tovrel><Inventory><Item Type=\"%s\" Name=\"%s\" "
                 "Version=\"%s\" /></Inventory></Tovrel>",
                 url_.c_str(), separator, language.c_str(), machineId, inventoryType_.c_str(),
                 inventoryName_.c_str(), versionText);
    return query;
}

String AutoUpdater::programDirectory()
{
    String directory = platform_->programPath();
    directory.cutToDirectory();
    return directory;
}

bool AutoUpdater::localizedValue(XmlDocument& document, XmlNode* base, const char* path, String& output)
{
    String language = platform_->userLanguage();
    if (language.empty())
        language = "en";
    String value;
    String localized;
    localized.format("%s\\%s", path, language.c_str());
    if (!document.getValue(localized.c_str(), value, base)) {
        localized.format("%s\\en", path);
        if (!document.getValue(localized.c_str(), value, base))
            return false;
    }
    output = value;
    return true;
}

bool AutoUpdater::runCheck()
{
    if (!platform_)
        return false;
    launchTarget_.clear();
    refusal_ = ImageTrust::Trusted;
    String version;
    unsigned major = 1;
    unsigned minor = 1;
    if (!platform_->programVersion(version, major, minor)) {
        version.clear();
        major = minor = 1;
    }
    major &= 0xFF;
    minor &= 0xFF;

    String reply;
    querying_.store(true);
    const bool replied =
        platform_->get(queryUrl(version.c_str(), platform_->machineIdText().c_str()).c_str(), reply);
    querying_.store(false);
    if (!replied)
        return false;
    XmlDocument document;
    if (!document.open(XmlDocument::kNoValidation | XmlDocument::kNoExternalReferences) ||
        !document.loadText(reply))
        return false;
    std::unique_ptr<XmlNode> base; // released before the document
    if (modeFlags_ & kInventoryQuery)
        base = document.findNode("Tovrel\\Updates\\xml");

    // Without one, the caption is empty.
    static_cast<void>(document.getValue("update\\application", prompt_.caption, base.get()));
    if (!localizedValue(document, base.get(), "update\\info", prompt_.info))
        return false;
    // The Help button opens the address through the shell, which would just as well start a
    // program: only a web address is taken.
    if (!document.getValue("update\\help", prompt_.helpUrl, base.get()) || !isWebUrl(prompt_.helpUrl))
        prompt_.helpUrl.clear();
    String offered;
    unsigned newMajor = 0;
    unsigned newMinor = 0;
    if (!document.getValue("update\\version", offered, base.get()) ||
        !parseVersion(offered, newMajor, newMinor))
        return false;
    if (newMajor < major || newMinor <= minor)
        return false;
    String declinedName(lastCheckName_); // "LastCheckVersion"
    declinedName.append("Version");
    if (!lastCheckName_.empty() && settings_) {
        String declined;
        if (settings_->getString(declinedName.c_str(), declined) && declined == offered)
            return false;
    }
    if (!platform_->ask(UpdatePlatform::kAskUpdate, prompt_)) {
        // A question withdrawn at Exit was never answered: the version is offered again next time.
        if (!questionsWithdrawn_ && !lastCheckName_.empty() && settings_) // if lost, offered once more
            static_cast<void>(settings_->setString(declinedName.c_str(), offered.c_str()));
        return false;
    }

    if (!runPass(document, base.get(), &AutoUpdater::downloadEntry) ||
        !runPass(document, base.get(), &AutoUpdater::backupEntry) ||
        !runPass(document, base.get(), &AutoUpdater::installEntry))
        return false;
    if (!localizedValue(document, base.get(), "update\\restart", prompt_.restart))
        return false;
    if (!prompt_.restart.empty() && !platform_->ask(UpdatePlatform::kAskRestart, prompt_))
        return false;
    return launchAfterInstall(document, base.get());
}

bool AutoUpdater::launchAfterInstall(XmlDocument& document, XmlNode* base)
{
    String file;
    String directory;
    if (!launchTarget_.empty()) {
        file = launchTarget_;
    } else {
        directory = programDirectory();
        String execute;
        if (document.getValue("update\\files\\execute", execute, base)) {
            if (!isPlainFileName(execute))
                return false; // launches nothing outside the program's directory
            file = directory;
            file.append(execute);
        } else {
            file = platform_->programPath();
        }
    }
    // The file stays held from its check until the shell has started it, so it cannot be swapped
    // in between.
    std::unique_ptr<HeldFile> hold;
    if (file.empty() || !verifiedImage(file.c_str(), &hold))
        return false;
    // The update is in place: the program makes way whether or not the shell started the new one.
    static_cast<void>(platform_->launch(file.c_str(), directory.empty() ? nullptr : directory.c_str()));
    hold.reset();
    platform_->closeOwner();
    return true;
}

// Whether the program's own publisher signed the file; the reason of a refusal is kept.
bool AutoUpdater::trusted(const char* path, std::unique_ptr<HeldFile>* hold)
{
    const ImageTrust trust = platform_->checkPublisher(path, hold);
    if (trust == ImageTrust::Trusted)
        return true;
    refusal_ = trust;
    return false;
}

// True unless the file is a program, library or installer that the program's publisher did not sign.
bool AutoUpdater::checkedImage(const char* path)
{
    if (!isExecutableImage(platform_->readFileStart(path, 8), String(path)))
        return true;
    return trusted(path, nullptr);
}

// What is started goes through the shell, which runs scripts and shortcuts as readily as programs:
// only a program or installer with such a name, signed by the program's publisher, is started.
bool AutoUpdater::verifiedImage(const char* path, std::unique_ptr<HeldFile>* hold)
{
    if (!isLaunchableName(String(path)) ||
        !isExecutableImage(platform_->readFileStart(path, 8), String(path)))
        return false;
    return trusted(path, hold);
}

// A name the update may write in the program's folder.
bool AutoUpdater::writableName(const String& name)
{
    return isPlainFileName(name) && !isProtectedName(name, platform_->programPath());
}

// Deletes a file the update does not keep. The outcome is decided by then: a failure changes nothing.
void AutoUpdater::removeLeftover(const char* path)
{
    static_cast<void>(platform_->deleteFile(path));
}

struct AutoUpdater::Pass {
    AutoUpdater* updater;
    EntryStep entry;
};

// Walks "update\files"; only child elements named url are entries. A failing entry stops the walk.
bool AutoUpdater::runPass(XmlDocument& document, XmlNode* base, EntryStep entry)
{
    stepSuccess_ = false;
    Pass pass{this, entry};
    auto visit = [](int kind, XmlNode& node, const String& name, const String&, void* context,
                    XmlDocument& owner) -> int {
        auto* current = static_cast<Pass*>(context);
        if (kind != 0 || !name.equalsNoCase("url"))
            return 0;
        AutoUpdater& updater = *current->updater;
        updater.stepSuccess_ = false;
        if (!(updater.*(current->entry))(owner, node))
            return 1;
        updater.stepSuccess_ = true;
        return 0;
    };
    const int stopped = document.forEach("update\\files", visit, &pass, base);
    return stopped != 1 && stepSuccess_;
}

bool AutoUpdater::downloadEntry(XmlDocument& document, XmlNode& entry)
{
    const String url = entry.text();
    String name;
    String zip;
    String destination;
    const bool named = document.getValue("name", name, &entry);
    const String directory = programDirectory();
    if (directory.empty())
        return false;
    if (named) {
        const bool archive = document.getValue("zip", zip, &entry);
        if (!writableName(name) || (archive && !writableName(zip)))
            return false;
        destination = derivedFileName(directory, archive ? zip : name, "_new");
    } else {
        // An installer to start instead of the program. It stays in the program's folder, under its
        // new-file name, like every other download: an update writes nothing outside that folder.
        const String file = urlFileName(url);
        if (!writableName(file) || !isLaunchableName(file))
            return false;
        destination = derivedFileName(directory, file, "_new");
        launchTarget_ = destination;
    }
    if (!platform_->download(url.c_str(), destination.c_str()))
        return false;
    // An installer to be started fails here already, before anything of the program is touched,
    // unless it is a program or installer of the program's publisher.
    const bool trusted = named ? checkedImage(destination.c_str()) : verifiedImage(destination.c_str());
    if (!trusted) {
        removeLeftover(destination.c_str());
        return false;
    }
    return true;
}

bool AutoUpdater::backupEntry(XmlDocument& document, XmlNode& entry)
{
    String name;
    if (!document.getValue("name", name, &entry))
        return true;
    const String directory = programDirectory();
    if (directory.empty() || !writableName(name))
        return false;
    const String old = derivedFileName(directory, name, "_old");
    if (platform_->fileExists(old.c_str()))
        removeLeftover(old.c_str()); // one still in the way makes the move below fail
    String current(directory);
    current.append(name);
    return platform_->moveFile(current.c_str(), old.c_str());
}

bool AutoUpdater::installEntry(XmlDocument& document, XmlNode& entry)
{
    String name;
    if (!document.getValue("name", name, &entry))
        return true;
    const String directory = programDirectory();
    if (directory.empty() || !writableName(name))
        return false;
    String zip;
    if (!document.getValue("zip", zip, &entry)) {
        String target(directory);
        target.append(name);
        return platform_->moveFile(derivedFileName(directory, name, "_new").c_str(), target.c_str());
    }
    return writableName(zip) && installArchive(directory, zip);
}

// Unpacks the archive into the staging folder, checks all of it there and only then moves it into
// place: a failure part-way leaves nothing of the archive in the program's folder.
bool AutoUpdater::installArchive(const String& directory, const String& zip)
{
    const String archive = derivedFileName(directory, zip, "_new");
    String staging(directory);
    staging.append(kStagingFolderName);
    platform_->removeDirectoryTree(staging.c_str()); // left by an update that did not end
    staging.appendChar(kPathSeparator);
    std::vector<String> staged;
    const bool extracted = platform_->createDirectory(staging.c_str()) &&
                           platform_->extractZip(archive.c_str(), staging.c_str(), staged);
    removeLeftover(archive.c_str());
    const bool result =
        extracted && stagedFilesAcceptable(staging, staged) && moveStagedFiles(staging, directory, staged);
    platform_->removeDirectoryTree(staging.c_str());
    return result;
}

namespace {

// The path below the staging folder, and its first piece.
String stagedRelativePath(const String& staging, const String& file)
{
    return {file.c_str() + staging.length()};
}

String firstPiece(const String& relative)
{
    for (std::size_t i = 0; i < relative.length(); i += charLength(relative.c_str() + i)) {
        if (charLength(relative.c_str() + i) == 1 && isSeparator(relative.at(i)))
            return {relative.c_str(), i};
    }
    return relative;
}

} // namespace

// Every program, library and installer of the archive must be signed by the program's publisher, and
// nothing may land on the settings file or the portable marker.
bool AutoUpdater::stagedFilesAcceptable(const String& staging, const std::vector<String>& staged)
{
    return std::ranges::all_of(staged, [&](const String& file) {
        if (file.length() <= staging.length() ||
            std::strncmp(file.c_str(), staging.c_str(), staging.length()) != 0)
            return false;
        return !isProtectedName(firstPiece(stagedRelativePath(staging, file)), platform_->programPath()) &&
               checkedImage(file.c_str());
    });
}

// Moves each staged file to its place below `directory`, making the folders it needs and replacing
// an existing file whatever its attributes.
bool AutoUpdater::moveStagedFiles(const String& staging, const String& directory,
                                  const std::vector<String>& staged)
{
    for (const String& file : staged) {
        const String relative = stagedRelativePath(staging, file);
        for (std::size_t i = 0; i < relative.length(); i += charLength(relative.c_str() + i)) {
            if (charLength(relative.c_str() + i) != 1 || !isSeparator(relative.at(i)))
                continue;
            String folder(directory);
            folder.append(String(relative.c_str(), i));
            if (!platform_->createDirectory(folder.c_str()))
                return false;
        }
        String target(directory);
        target.append(relative);
        if (platform_->fileExists(target.c_str()))
            removeLeftover(target.c_str());
        if (!platform_->moveFile(file.c_str(), target.c_str()))
            return false;
    }
    return true;
}

} // namespace nivo
