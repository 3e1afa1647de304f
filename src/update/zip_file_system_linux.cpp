// The Linux layer of the extraction: POSIX calls. Code page 437 stands in for the OEM code page.
#include "update/zip_extractor.h"

#include "base/code_page.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace nivo {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kOemHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The operations report failure through their return value: false, or -1 for a time that cannot be
// converted.
class PlatformZipFileSystem final : public ZipFileSystem {
public:
    // A directory that already exists counts as success, while another kind of file under that
    // name is a failure. Only the last part of the path is created, so its parents must exist
    // first.
    bool createDirectory(const String& path) override
    {
        if (mkdir(path.c_str(), 0755) == 0)
            return true;
        struct stat info {};
        // errno is tested first because the stat call may overwrite what mkdir left there. stat
        // follows links, so a link to a directory is accepted too.
        return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    bool setTimes(const String& path, const ZipFileTimes& times) override
    {
        // Linux keeps no creation time.
        const struct timeval values[2] = {{static_cast<time_t>(times.accessed), 0},
                                          {static_cast<time_t>(times.modified), 0}};
        // utimes takes the access time first and the modification time second, so the two entries
        // must keep that order.
        return utimes(path.c_str(), values) == 0;
    }

    bool setAttributes(const String& path, std::uint32_t attributes) override
    {
        // Only read-only has a Linux counterpart: no write permission for anyone.
        if (!(attributes & 1))
            return true;
        // The current mode is needed because chmod replaces all permission bits: 0755 becomes 0555
        // and 0644 becomes 0444, with read and execute bits kept.
        struct stat info {};
        if (stat(path.c_str(), &info) != 0)
            return false;
        return chmod(path.c_str(), info.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }

    std::int64_t localTimeToUtc(const ZipLocalTime& time) override
    {
        struct tm local {};
        // struct tm counts years from 1900 and months from 0, so 2026-12-16 is stored as 126, 11
        // and 16.
        local.tm_year = time.year - 1900;
        local.tm_mon = time.month - 1;
        local.tm_mday = time.day;
        local.tm_hour = time.hour;
        local.tm_min = time.minute;
        local.tm_sec = time.second;
        local.tm_isdst = -1; // let the zone rules decide
        // mktime reads the fields in the process's time zone and carries excess values over, so 31
        // April turns into 1 May instead of failing.
        const time_t utc = mktime(&local);
        return utc == static_cast<time_t>(-1) ? -1 : static_cast<std::int64_t>(utc);
    }

    String oemToNarrow(const String& name) override
    {
        std::u16string wide;
        for (const char c : name.view()) {
            // Without the unsigned cast, a platform with signed char would see high bytes as
            // negative numbers, pass the test below and miss the table. Byte 0x82 gives index 2,
            // which is U+00E9.
            const auto byte = static_cast<unsigned char>(c);
            wide += byte < 0x80 ? static_cast<char16_t>(byte) : kOemHighHalf[byte - 0x80];
        }
        return String(utf16ToNarrow(wide));
    }
};

} // namespace

std::unique_ptr<ZipFileSystem> makePlatformZipFileSystem()
{
    return std::make_unique<PlatformZipFileSystem>();
}

} // namespace nivo
