// The Windows layer of the extraction.
#include "update/zip_extractor.h"

#include <windows.h>

#include <string>

namespace nivo {

namespace {

// A FILETIME counts 100-nanosecond ticks from 1601, a Unix time counts seconds from 1970; this is
// the distance between the two starts in seconds.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

// Unix time 0 becomes 116444736000000000 ticks, split into two 32-bit halves. The sum must not be
// negative, because the tick count is unsigned.
FILETIME fileTimeFromUnix(std::int64_t seconds)
{
    const auto ticks = static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * 10000000);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::int64_t unixFromFileTime(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // The division drops fractions of a second. The cast comes before the subtraction so that
    // times before 1970 come out negative instead of wrapping around.
    return static_cast<std::int64_t>(ticks / 10000000) - kSecondsFrom1601To1970;
}

class PlatformZipFileSystem final : public ZipFileSystem {
public:
    bool createDirectory(const String& path) override
    {
        if (CreateDirectoryA(path.c_str(), nullptr))
            return true;
        // CreateDirectoryA also fails when the name is taken, so the attributes decide: an
        // existing directory is success, a file of that name or a missing parent is not.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool setTimes(const String& path, const ZipFileTimes& times) override
    {
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a directory, so folders can get
        // their times as well as files. OPEN_EXISTING keeps a missing path from being created.
        const HANDLE file =
            CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        const FILETIME modified = fileTimeFromUnix(times.modified);
        const FILETIME accessed = fileTimeFromUnix(times.accessed);
        const FILETIME created = fileTimeFromUnix(times.created);
        // A null pointer tells SetFileTime to leave that time as it is, which covers entries
        // without a creation time.
        const BOOL done = SetFileTime(file, times.hasCreated ? &created : nullptr, &accessed, &modified);
        CloseHandle(file);
        return done != 0;
    }

    bool setAttributes(const String& path, std::uint32_t attributes) override
    {
        // Directory and volume bits cannot be given to a file.
        DWORD kept = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE);
        // FILE_ATTRIBUTE_NORMAL is valid only on its own and means no other attribute. An input of
        // 0x10, the directory bit alone, is masked to 0 and ends up here, while 0x21 stays
        // read-only plus archive.
        if (kept == 0)
            kept = FILE_ATTRIBUTE_NORMAL;
        return SetFileAttributesA(path.c_str(), kept) != 0;
    }

    std::int64_t localTimeToUtc(const ZipLocalTime& time) override
    {
        // LocalFileTimeToFileTime applies today's bias, as Windows 2000 offers nothing better.
        SYSTEMTIME local{};
        local.wYear = static_cast<WORD>(time.year);
        local.wMonth = static_cast<WORD>(time.month);
        local.wDay = static_cast<WORD>(time.day);
        local.wHour = static_cast<WORD>(time.hour);
        local.wMinute = static_cast<WORD>(time.minute);
        local.wSecond = static_cast<WORD>(time.second);
        FILETIME localTime{};
        FILETIME utc{};
        // SystemTimeToFileTime checks the fields, so a date such as 30 February ends in -1 here.
        if (!SystemTimeToFileTime(&local, &localTime) || !LocalFileTimeToFileTime(&localTime, &utc))
            return -1;
        return unixFromFileTime(utc);
    }

    String oemToNarrow(const String& name) override
    {
        // OemToCharBuffA works on a counted buffer, so the result is sized beforehand and needs no
        // room for a terminator. An empty name skips the call.
        std::string converted(name.length(), '\0');
        if (!name.empty())
            OemToCharBuffA(name.c_str(), converted.data(), static_cast<DWORD>(name.length()));
        return String(converted);
    }
};

} // namespace

std::unique_ptr<ZipFileSystem> makePlatformZipFileSystem()
{
    return std::make_unique<PlatformZipFileSystem>();
}

} // namespace nivo
