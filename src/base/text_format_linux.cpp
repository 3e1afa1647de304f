/*
 * Converts Unix seconds to calendar fields with the C library, leaving the caller's time untouched
 * on failure.
 */
#include "base/text_format.h"

#include <ctime>

namespace nivo {

int systemTimeFromUnix(std::int64_t seconds, bool local, SystemTime& time)
{
    // Only the range check matters here; it also keeps the year small enough for its 16-bit field.
    if (fileTimeFromUnix(seconds) == 0)
        return 0;
    const auto value = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!(local ? localtime_r(&value, &parts) : gmtime_r(&value, &parts)))
        return 0;
    // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    time.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    time.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    time.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
    time.day = static_cast<std::uint16_t>(parts.tm_mday);
    time.hour = static_cast<std::uint16_t>(parts.tm_hour);
    time.minute = static_cast<std::uint16_t>(parts.tm_min);
    time.second = static_cast<std::uint16_t>(parts.tm_sec);
    time.milliseconds = 0;
    return 1;
}

} // namespace nivo
