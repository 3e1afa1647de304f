/*
 * Does the calendar arithmetic of the history on plain Unix seconds. Minutes, hours and days have
 * a fixed length and need only rounding and addition, while months go through civilFromDays and
 * daysFromCivil, which undo each other. The same pair lets isoTime print a time and parseIsoTime
 * refuse dates that do not exist. Divisions round down, so times before 1970 work too, and there
 * is no shared state.
 */
#include "history/history_periods.h"

#include <cstdio>

namespace nivo {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

struct CivilDate {
    std::int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (H. Hinnant's algorithm).
std::int64_t daysFromCivil(CivilDate date)
{
    // The year is counted from March, which puts the leap day at its very end: 2024-02-29 is day
    // 365 of the year 2023.
    const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
    // Division truncates towards zero, so a negative year is shifted first: -1 becomes -400 / 400
    // = -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 31 for April (m =
    // 1), 61 for May (m = 2).
    const std::int64_t dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. 1970-01-01 falls on day 135080 of era 4, and 4 * 146097
    // + 135080 = 719468, so it gives 0.
    return era * 146097 + dayOfEra - 719468;
}

// The reverse of daysFromCivil. Day 0 becomes day 135080 of era 4, then year 369 of the era and
// day 306 counted from March, which is month 10, day 1: 1970-01-01.
CivilDate civilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365, so the last day of a leap year does not
    // spill into the next year.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floorTo(std::int64_t value, std::int64_t step)
{
    // The remainder has the sign of `value`: for -1 and a step of 60 it is -1, corrected to 59,
    // and the result is -60.
    const std::int64_t rest = value % step;
    return value - (rest < 0 ? rest + step : rest);
}

std::int64_t floorDays(std::int64_t unixSeconds)
{
    return floorTo(unixSeconds, kDay) / kDay;
}

} // namespace

std::int64_t periodStart(HistoryLevel level, std::int64_t unixSeconds)
{
    switch (level) {
    case HistoryLevel::Minute:
        return floorTo(unixSeconds, kMinute);
    case HistoryLevel::Hour:
        return floorTo(unixSeconds, kHour);
    case HistoryLevel::Day:
        return floorTo(unixSeconds, kDay);
    case HistoryLevel::Month:
        break;
    }
    CivilDate date = civilFromDays(floorDays(unixSeconds));
    date.day = 1;
    return daysFromCivil(date) * kDay;
}

// The fixed lengths are added as they are, so `start` must be the start of a period: 60 gives 120
// for minutes, but 90 would give 150.
std::int64_t nextPeriod(HistoryLevel level, std::int64_t start)
{
    switch (level) {
    case HistoryLevel::Minute:
        return start + kMinute;
    case HistoryLevel::Hour:
        return start + kHour;
    case HistoryLevel::Day:
        return start + kDay;
    case HistoryLevel::Month:
        break;
    }
    CivilDate date = civilFromDays(floorDays(start));
    date = date.month == 12 ? CivilDate{date.year + 1, 1, 1} : CivilDate{date.year, date.month + 1, 1};
    return daysFromCivil(date) * kDay;
}

std::int64_t periodsBefore(HistoryLevel level, std::int64_t unixSeconds, int count)
{
    std::int64_t start = periodStart(level, unixSeconds);
    // One second before a start lies in the preceding period whatever its length: from 1 March
    // 2024 it is 29 February, which leads to 1 February. A count of 0 or less gives the current
    // period.
    for (int i = 0; i < count; ++i)
        start = periodStart(level, start - 1);
    return start;
}

std::string isoTime(std::int64_t unixSeconds)
{
    const CivilDate date = civilFromDays(floorDays(unixSeconds));
    // Lies in 0..86399 for negative times too: -1 is second 86399 of 1969-12-31.
    const std::int64_t second = unixSeconds - floorDays(unixSeconds) * kDay;
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<int>(second / kHour),
                  static_cast<int>(second % kHour / 60), static_cast<int>(second % 60));
    return text;
}

bool parseIsoTime(std::string_view text, std::int64_t& unixSeconds)
{
    if (!text.empty() && text.back() == 'Z')
        text.remove_suffix(1);
    // Digits where the pattern has '9', the separators where it has them.
    constexpr std::string_view kPattern = "9999-99-99T99:99:99";
    // Date alone, with minutes, or with seconds. This also keeps the index into kPattern below
    // within its 19 characters.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if ((kPattern[i] == '9') != digit || (!digit && text[i] != kPattern[i]))
            return false;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        // Stops at the end of the text, so parts left out read as 0 and a date alone means
        // midnight.
        for (std::size_t i = at; i < at + length && i < text.size(); ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const CivilDate date{number(0, 4), number(5, 2), number(8, 2)};
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    if (date.month < 1 || date.month > 12 || date.day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    const std::int64_t days = daysFromCivil(date);
    // A day past the month's end comes back as another one: 31 April returns as 1 May.
    if (civilFromDays(days).day != date.day)
        return false; // 31 April and the like
    unixSeconds = days * kDay + hour * kHour + minute * kMinute + second;
    return true;
}

bool parseHistoryLevel(std::string_view text, HistoryLevel& level)
{
    // Minute is not tried, so "minute" is refused and `level` stays as it was.
    for (const HistoryLevel candidate : {HistoryLevel::Hour, HistoryLevel::Day, HistoryLevel::Month}) {
        if (text == historyLevelName(candidate)) {
            level = candidate;
            return true;
        }
    }
    return false;
}

const char* historyLevelName(HistoryLevel level)
{
    switch (level) {
    case HistoryLevel::Minute:
        return "minute";
    case HistoryLevel::Hour:
        return "hour";
    case HistoryLevel::Day:
        return "day";
    case HistoryLevel::Month:
        return "month";
    }
    return "";
}

} // namespace nivo
