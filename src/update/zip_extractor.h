#pragma once
// ZipExtractor: unpacks every entry of a ZIP archive below a directory (the update archives).
#include "base/string.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nivo {

struct ZipFileTimes {
    std::int64_t modified = 0; // seconds since 1970-01-01 UTC
    std::int64_t accessed = 0;
    std::int64_t created = 0;
    bool hasCreated = false;
};

struct ZipLocalTime { // a broken-down local time, as MS-DOS stores it
    int year, month, day, hour, minute, second;
};

class ZipOutputFile {
public:
    virtual ~ZipOutputFile() = default; // closes the file
    [[nodiscard]] virtual bool write(const void* bytes, std::size_t count) = 0;
};

// What an extraction does to the file system. The platform's own is the default; tests may record.
class ZipFileSystem {
public:
    virtual ~ZipFileSystem() = default;
    [[nodiscard]] virtual bool createDirectory(const String& path) = 0; // it exists afterwards
    // Creates the file, replacing an existing one whatever its attributes; none on failure.
    virtual std::unique_ptr<ZipOutputFile> createFile(const String& path);
    [[nodiscard]] virtual bool setTimes(const String& path, const ZipFileTimes& times) = 0;
    // `attributes` are MS-DOS bits: read-only 1, hidden 2, system 4, archive 0x20.
    [[nodiscard]] virtual bool setAttributes(const String& path, std::uint32_t attributes) = 0;
    // Seconds since 1970 UTC of a local time; -1 when it cannot be converted.
    virtual std::int64_t localTimeToUtc(const ZipLocalTime& time) = 0;
    // An entry name made on an MS-DOS-family system, from the OEM code page to the narrow one.
    virtual String oemToNarrow(const String& name) = 0;
};

std::unique_ptr<ZipFileSystem> makePlatformZipFileSystem();

class ZipExtractor {
public:
    ZipExtractor(); // uses the platform's file system
    explicit ZipExtractor(ZipFileSystem& fileSystem) : fileSystem_(&fileSystem) {}
    ~ZipExtractor();
    ZipExtractor(const ZipExtractor&) = delete;
    ZipExtractor& operator=(const ZipExtractor&) = delete;

    // Extracts every entry, in central-directory order, below `destination`, overwriting existing
    // files. True only when the archive was read and every entry was written with a correct CRC-32;
    // a skipped entry (encrypted, unknown method, a name leading outside `destination`) gives false.
    // `written`, when given, receives the path of every file created.
    [[nodiscard]] bool extractAll(const char* archivePath, const char* destination,
                                  std::vector<String>* written = nullptr);
    // The same for an archive already in memory.
    [[nodiscard]] bool extractArchive(const unsigned char* data, std::size_t size, const char* destination,
                                      std::vector<String>* written = nullptr);

    // An archive may unpack to at most this many times its own size, and never to more than
    // kMaxUnpackedBytes: a small download must not fill the disk.
    static constexpr std::uint64_t kMaxExpansion = 4;
    static constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;
    static std::uint64_t unpackedLimit(std::uint64_t archiveSize)
    {
        return archiveSize < kMaxUnpackedBytes / kMaxExpansion ? archiveSize * kMaxExpansion
                                                               : kMaxUnpackedBytes;
    }

private:
    std::unique_ptr<ZipFileSystem> ownFileSystem_;
    ZipFileSystem* fileSystem_;
};

} // namespace nivo
