#pragma once
// Text forms of sizes, times and system errors, and the value of a hexadecimal digit.
#include "base/string.h"

#include <cstdint>

namespace nivo {

// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "2048 Byte", "2.0 kByte" (or "2.0 kB" with short units), ... up to "P": a unit is used only from
// 2049 of the next smaller one on. Plain byte counts always say "Byte".
String formatByteSize(std::uint64_t bytes, bool shortUnit = false);

// A calendar time, field for field the system's SYSTEMTIME.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;     // 1..12
    std::uint16_t dayOfWeek = 0; // 0 Sunday
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

inline constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

// The file time (100-nanosecond intervals since 1601 UTC) of a Unix time; 0 when out of range.
std::uint64_t fileTimeFromUnix(std::int64_t seconds);

// The calendar time of a Unix time, in UTC or converted to local time; 1 or 0.
int systemTimeFromUnix(std::int64_t seconds, bool local, SystemTime& time);

#ifdef _WIN32
// The date or time in the user's locale (GetDateFormatA / GetTimeFormatA flags). Without a time,
// the current local time, or the current system time when `systemTimeNow` is set. Empty on failure.
String dateText(std::uint32_t flags, const SystemTime* time = nullptr, bool systemTimeNow = false);
String timeText(std::uint32_t flags, const SystemTime* time = nullptr, bool systemTimeNow = false);

// The system's text for an error code (or WinINet's), on one line; empty when none exists.
String errorText(std::uint32_t code);
#endif

} // namespace nivo
