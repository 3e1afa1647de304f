/*
 * Converts Unix times to calendar fields and produces locale-formatted dates, times and system
 * error messages through the Windows API. Times pass through a file time and SYSTEMTIME, and both
 * formatters share one helper that differs only in the function passed to it.
 */
#include "base/text_format.h"

#include "base/dynamic_library.h"

#include <windows.h>

namespace nivo {

namespace {

SYSTEMTIME toSystem(const SystemTime& t)
{
    // Initialised by position, so the field order of both structures must stay the same, with the
    // day of the week before the day.
    return {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
}

SystemTime fromSystem(const SYSTEMTIME& t)
{
    return {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

SYSTEMTIME chosenTime(const SystemTime* time, bool systemTimeNow)
{
    SYSTEMTIME result{};
    if (time)
        result = toSystem(*time);
    else if (systemTimeNow)
        GetSystemTime(&result);
    else
        GetLocalTime(&result);
    return result;
}

using FormatFn = int(WINAPI*)(LCID, DWORD, const SYSTEMTIME*, LPCSTR, LPSTR, int);

// A null format string lets `flags` and the user's locale choose the layout. The API returns 0 on
// failure, which leaves the result empty.
String formatTime(FormatFn format, std::uint32_t flags, const SystemTime* time, bool systemTimeNow)
{
    const SYSTEMTIME when = chosenTime(time, systemTimeNow);
    char text[256];
    String result;
    if (format(LOCALE_USER_DEFAULT, flags, &when, nullptr, text, sizeof text) > 0)
        result = text;
    return result;
}

} // namespace

int systemTimeFromUnix(std::int64_t seconds, bool local, SystemTime& time)
{
    const std::uint64_t value = fileTimeFromUnix(seconds);
    if (value == 0)
        return 0;
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(value);
    fileTime.dwHighDateTime = static_cast<DWORD>(value >> 32);
    SYSTEMTIME utc;
    // Fails for file times with the top bit set, so the upper limit is lower than that of
    // fileTimeFromUnix.
    if (!FileTimeToSystemTime(&fileTime, &utc))
        return 0;
    if (!local) {
        time = fromSystem(utc);
        return 1;
    }
    // The time-zone rule of that date, so that a winter date read in summer is not an hour off;
    // systems without the function get the current bias.
    using ToLocalFn = BOOL(WINAPI*)(const TIME_ZONE_INFORMATION*, const SYSTEMTIME*, SYSTEMTIME*);
    DynamicLibrary kernel("kernel32.dll");
    const auto toLocal = kernel.function<ToLocalFn>("SystemTimeToTzSpecificLocalTime");
    SYSTEMTIME converted;
    // The null zone means the currently active one. A failed call also falls through to the
    // conversion below.
    if (toLocal && toLocal(nullptr, &utc, &converted)) {
        time = fromSystem(converted);
        return 1;
    }
    FILETIME localTime;
    if (!FileTimeToLocalFileTime(&fileTime, &localTime) || !FileTimeToSystemTime(&localTime, &converted))
        return 0;
    time = fromSystem(converted);
    return 1;
}

String dateText(std::uint32_t flags, const SystemTime* time, bool systemTimeNow)
{
    return formatTime(GetDateFormatA, flags, time, systemTimeNow);
}

String timeText(std::uint32_t flags, const SystemTime* time, bool systemTimeNow)
{
    return formatTime(GetTimeFormatA, flags, time, systemTimeNow);
}

String errorText(std::uint32_t code)
{
    constexpr DWORD kLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    char text[260];
    // Inserts are ignored because no arguments are passed; placeholders such as %1 stay in the
    // text as they are.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  kLanguage, text, sizeof text, nullptr);
    if (length == 0) {
        // Internet errors (12000 and up) have their texts in WinINet's message table.
        DynamicLibrary wininet("wininet.dll");
        if (wininet.loaded())
            length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    wininet.handle(), code, kLanguage, text, sizeof text, nullptr);
    }
    String result;
    if (length == 0)
        return result;
    result.assign(text, length);
    // System messages usually end in a line break. Turning breaks into spaces first lets the next
    // call remove that ending too.
    result.lineBreaksToSpaces();
    result.removeTrailingSpaces();
    return result;
}

} // namespace nivo
