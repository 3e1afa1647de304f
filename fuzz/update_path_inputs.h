#pragma once
// One fuzz input through each reader of the update path: the ZIP extractor (with the implode decoder)
// over an in-memory file system, XML path access, the IP-echo reply parser and the update check's
// handling of a reply. Every runner returns whether the invariants held (a fuzz target traps when they
// do not). Shared by the libFuzzer targets and the regression test of kept inputs.
#include "capture/external_address_lookup.h"
#include "update/auto_updater.h"
#include "update/xml_document.h"
#include "update/zip_extractor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nivo::fuzzing {

inline std::string_view asText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A path stays below the destination when it starts with it and no piece of it is "..".
inline bool staysBelow(std::string_view path, std::string_view destination)
{
    if (path.substr(0, destination.size()) != destination)
        return false;
    std::size_t start = destination.size();
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Counts what is written instead of keeping it, so a huge entry costs no memory.
class CountingFileSystem final : public ZipFileSystem {
public:
    class CountingFile final : public ZipOutputFile {
    public:
        explicit CountingFile(std::uint64_t& total) : total_(total) {}
        bool write(const void*, std::size_t count) override
        {
            total_ += count;
            return true;
        }

    private:
        std::uint64_t& total_;
    };

    bool createDirectory(const String& path) override
    {
        paths.push_back(path.str());
        return true;
    }
    std::unique_ptr<ZipOutputFile> createFile(const String& path) override
    {
        paths.push_back(path.str());
        return std::make_unique<CountingFile>(written);
    }
    bool setTimes(const String&, const ZipFileTimes&) override { return true; }
    bool setAttributes(const String&, std::uint32_t) override { return true; }
    std::int64_t localTimeToUtc(const ZipLocalTime&) override { return 0; }
    String oemToNarrow(const String& name) override { return name; }

    std::vector<std::string> paths;
    std::uint64_t written = 0;
};

// The bytes are the archive.
inline bool runZipInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> archive(data, data + size); // exactly its size, for ASan
    CountingFileSystem fileSystem;
    ZipExtractor extractor(fileSystem);
    const std::string destination = std::string("dest") + kPathSeparator;
    std::vector<String> written;
    static_cast<void>(
        extractor.extractArchive(archive.data(), archive.size(), destination.c_str(), &written));
    return fileSystem.written <= ZipExtractor::unpackedLimit(size) &&
           std::all_of(fileSystem.paths.begin(), fileSystem.paths.end(),
                       [&](const std::string& path) { return staysBelow(path, destination); });
}

// The first line holds up to four paths separated by '|'; the rest is the document. A few paths of
// the update reply are always asked as well.
inline bool runXmlInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = asText(data, size);
    const std::size_t lineEnd = std::min(input.find('\n'), input.size());
    std::vector<std::string> paths = {"update\\version", "update\\files", "update\\info\\en",
                                      "update\\#text"};
    for (std::string_view line = input.substr(0, lineEnd); !line.empty() && paths.size() < 8;) {
        const std::size_t bar = std::min(line.find('|'), line.size());
        paths.emplace_back(line.substr(0, bar));
        line.remove_prefix(std::min(bar + 1, line.size()));
    }
    XmlDocument document;
    if (!document.open(XmlDocument::kNoValidation | XmlDocument::kNoExternalReferences) ||
        !document.loadText(String(input.substr(std::min(lineEnd + 1, input.size())))))
        return true;
    bool held = true;
    for (const std::string& path : paths) {
        String value("stale");
        if (!document.getValue(path.c_str(), value))
            held = held && value.empty();
        const std::unique_ptr<XmlNode> base = document.findNode(path.c_str());
        if (base)
            static_cast<void>(document.getValue("#text", value, base.get()));
        int visited = 0;
        auto count = [](int, XmlNode&, const String&, const String&, void* context, XmlDocument&) {
            return ++*static_cast<int*>(context) >= 64 ? 1 : 0;
        };
        static_cast<void>(document.forEach(path.c_str(), count, &visited));
    }
    return held;
}

// The first byte chooses the endpoint: even = the echo page with its marker, odd = the bare echo.
inline bool runEchoReplyInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return true;
    const char* marker = data[0] % 2 == 0 ? "current ip address: " : nullptr;
    String address;
    if (!IpEchoAddressLookup::extractAddress(asText(data + 1, size - 1), marker, address))
        return true;
    const std::string_view text = address.view();
    return !text.empty() && text.find_first_of("<\r\n") == std::string_view::npos && text.back() != ' ' &&
           text.back() != '\t';
}

// A running 1.13 asks the server and gets the input as its reply. Downloads hold "MZsigned" when
// their URL says "signed", else plain data; archives place one library. Only files inside the
// program's folder may be touched, and only a signed image started.
class ReplyPlatform final : public UpdatePlatform {
public:
    ReplyPlatform(std::string reply, bool yesToUpdate, bool yesToRestart)
        : reply_(std::move(reply)), yes_{yesToUpdate, yesToRestart}
    {
    }

    std::unique_ptr<UpdateSettings> openSettings(bool, bool, const char*) override { return nullptr; }
    bool attach(void*) override { return true; }
    void detach() override {}
    bool ask(int question, const UpdatePrompt&) override { return yes_[question == kAskRestart ? 1 : 0]; }
    void closeOwner() override {}
    void withdrawQuestions() override {}
    bool programVersion(String& text, unsigned& major, unsigned& minor) override
    {
        text = "1.13";
        major = 1;
        minor = 13;
        return true;
    }
    String machineIdText() override { return "1A2B-3C4D-5E6F-7081"; }
    String userLanguage() override { return "zh"; }
    std::int64_t now() override { return 1700000000; }
    String programPath() override { return String(program() + "Nivo.exe"); }
    String localDateTimeText(std::int64_t) override { return {}; }
    bool get(const char*, String& reply) override
    {
        reply.assign(std::string_view(reply_));
        return true;
    }
    bool download(const char* url, const char* destination) override
    {
        held_ = held_ && isOurs(destination);
        files_[destination] =
            std::string_view(url).find("signed") != std::string_view::npos ? "MZsigned" : "data";
        return true;
    }
    bool fileExists(const char* path) override { return files_.count(path) != 0; }
    bool deleteFile(const char* path) override
    {
        held_ = held_ && isOurs(path);
        return files_.erase(path) != 0;
    }
    bool moveFile(const char* from, const char* to) override
    {
        held_ = held_ && isOurs(from) && isOurs(to);
        files_[to] = files_[from];
        return true;
    }
    bool extractZip(const char* archive, const char* directory, std::vector<String>& written) override
    {
        held_ = held_ && isOurs(archive) && isOurs(directory);
        const std::string library = std::string(directory) + "helper.dll";
        files_[library] = "MZ";
        written.emplace_back(library.c_str());
        return true;
    }
    bool createDirectory(const char* path) override
    {
        held_ = held_ && isOurs(path);
        return true;
    }
    void removeDirectoryTree(const char* path) override
    {
        held_ = held_ && isOurs(path);
        std::erase_if(files_, [path](const auto& file) { return file.first.starts_with(path); });
    }
    std::string readFileStart(const char* path, std::size_t count) override
    {
        const auto found = files_.find(path);
        return found == files_.end() ? std::string() : found->second.substr(0, count);
    }
    ImageTrust checkPublisher(const char* path, std::unique_ptr<HeldFile>* hold) override
    {
        const auto found = files_.find(path);
        const bool ours = found != files_.end() && found->second == "MZsigned";
        if (hold && ours)
            *hold = std::make_unique<HeldFile>();
        return ours ? ImageTrust::Trusted : ImageTrust::NotSigned;
    }
    bool launch(const char* file, const char*) override
    {
        held_ = held_ && checkPublisher(file, nullptr) == ImageTrust::Trusted && isOurs(file);
        return true;
    }

    bool held() const { return held_; }

private:
    static std::string program() { return std::string("prog") + kPathSeparator; }
    // Inside the program's folder (its staging folder included), never above it.
    static bool isOurs(std::string_view path)
    {
        const std::string folder = program();
        const std::string_view rest = path.substr(std::min(folder.size(), path.size()));
        return path.substr(0, folder.size()) == folder && !rest.empty() &&
               rest.find(':') == std::string_view::npos && rest.find("..") == std::string_view::npos;
    }

    std::string reply_;
    bool yes_[2];
    std::map<std::string, std::string> files_;
    bool held_ = true;
};

// The first byte: bit 0 the inventory form of the query, bits 1 and 2 the answers to the two
// questions. The rest is the reply.
inline bool runUpdateReplyInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return true;
    auto owned = std::make_unique<ReplyPlatform>(std::string(asText(data + 1, size - 1)), (data[0] & 2) != 0,
                                                 (data[0] & 4) != 0);
    ReplyPlatform& platform = *owned;
    AutoUpdater updater(std::move(owned));
    // A start without an update URL only keeps the mode; the check then runs here, not on a thread.
    UpdateCheckRequest request;
    request.modeFlags = (data[0] & 1) ? AutoUpdater::kInventoryQuery : 0;
    static_cast<void>(updater.start(request));
    static_cast<void>(updater.runCheck());
    return platform.held();
}

} // namespace nivo::fuzzing
