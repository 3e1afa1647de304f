#pragma once
// The periods of the traffic history: minutes, hours, days and months of UTC, each named by the Unix
// time (seconds) of its start. UTC, so a period means the same on every machine and across changes of
// the local zone or of summer time.
#include <cstdint>
#include <string>
#include <string_view>

namespace nivo {

enum class HistoryLevel { Minute = 0, Hour = 1, Day = 2, Month = 3 };
inline constexpr int kHistoryLevels = 4;

// The start of the period of `level` that holds the time.
std::int64_t periodStart(HistoryLevel level, std::int64_t unixSeconds);
// The start of the period after the one that starts at `start`.
std::int64_t nextPeriod(HistoryLevel level, std::int64_t start);
// The start of the period `count` periods before the one that holds the time.
std::int64_t periodsBefore(HistoryLevel level, std::int64_t unixSeconds, int count);

// "2026-12-16T19:00:00Z".
std::string isoTime(std::int64_t unixSeconds);
// "2026-12-16", "2026-12-16T19:05", "2026-12-16T19:05:30" or either with a trailing "Z": UTC always.
bool parseIsoTime(std::string_view text, std::int64_t& unixSeconds);

// "hour", "day", "month".
bool parseHistoryLevel(std::string_view text, HistoryLevel& level);
const char* historyLevelName(HistoryLevel level);

} // namespace nivo
