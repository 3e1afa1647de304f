/*
 * Turns the command line of `nivo history` into a history query and prints the matching rows as a
 * table or JSON. The arguments are first checked and gathered into options, which are then offered
 * to parseHistoryQuery as if they were web parameters, so terminal and web share defaults and
 * range checks. The store is opened only after both checks have passed, and errors go to a
 * separate stream from the rows.
 */
#include "web/history_command.h"

#include "history/history_recorder.h"
#include "web/history_pages.h"

#include <cstdint>

namespace nivo {

namespace {

// "30d", "48h", "2w".
bool parseDuration(const std::string& text, std::int64_t& seconds)
{
    // Seven characters leave at most six digits, so even 999999w, about 6.0e11 seconds, is far
    // from overflowing.
    if (text.size() < 2 || text.size() > 7)
        return false;
    std::int64_t count = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        count = count * 10 + (text[i] - '0');
    }
    const char unit = text.back();
    // An unknown unit gets size 0, which makes the product 0 and fails the final test together
    // with counts such as 0d. 48h gives 48 * 3600 = 172800.
    const std::int64_t size = unit == 'h' ? 3600 : unit == 'd' ? 86400 : unit == 'w' ? 7 * 86400 : 0;
    seconds = count * size;
    return seconds > 0;
}

} // namespace

bool parseHistoryOptions(const std::vector<std::string>& arguments, HistoryOptions& options,
                         std::string& error)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--json") {
            options.json = true;
            continue;
        }
        if (name != "--by" && name != "--since" && name != "--config") {
            error = "unknown option " + name;
            return false;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            error = name + " needs a value";
            return false;
        }
        // The increment consumes the value so that the loop does not read it as an option; `name`
        // still refers to the option itself. When an option is repeated, the last value wins.
        const std::string& value = arguments[++i];
        // This level only receives the result of the check. The text itself is kept in the options
        // and parsed again with the query.
        HistoryLevel level = HistoryLevel::Day;
        if (name == "--by" && !parseHistoryLevel(value, level)) {
            error = "--by wants hour, day or month";
            return false;
        }
        if (name == "--since" && !parseDuration(value, options.sinceSeconds)) {
            error = "--since wants a number of hours, days or weeks, such as 48h, 30d or 2w";
            return false;
        }
        if (name == "--by")
            options.by = value;
        else if (name == "--config")
            options.configDir = value;
    }
    return true;
}

int runHistoryCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err)
{
    HistoryOptions options;
    std::string error;
    if (!parseHistoryOptions(arguments, options, error)) {
        std::fprintf(err, "nivo: %s\n%s", error.c_str(), kHistoryUsage);
        return 2;
    }
    const std::int64_t now = wallClockSeconds();
    const std::string since = options.sinceSeconds ? isoTime(now - options.sinceSeconds) : std::string();
    // Only `by` and `from` are answered; other names come back empty, which parseHistoryQuery
    // takes as absent. The end of the range therefore keeps its default.
    const HistoryParam param = [&](std::string_view name) {
        return name == "by" ? options.by : name == "from" ? since : std::string();
    };
    HistoryQuery query;
    if (!parseHistoryQuery(param, now, query, error)) {
        std::fprintf(err, "nivo: %s\n", error.c_str());
        return 2;
    }
    // Rounding has to wait until the query's level is known. With days, 48h counted back from
    // 2026-12-16T19:00:00Z gives 2026-12-14T19:00:00Z, which moves back to midnight of the 14th.
    if (options.sinceSeconds)
        query.from = periodStart(query.level, query.from);
    HistoryStore store;
    if (!store.openForReading(historyDatabasePath(options.configDir), 5000, error)) {
        std::fprintf(err, "nivo: %s\n", error.c_str());
        return 1;
    }
    const std::vector<HistoryRow> rows = store.rows(query);
    const std::string text = options.json ? historyJson(rows) : historyTable(rows);
    std::fwrite(text.data(), 1, text.size(), out);
    return 0;
}

} // namespace nivo
