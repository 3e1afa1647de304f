/*
 * Writes a small traffic history into a scratch file and checks what the web layer makes of it:
 * exports as CSV and JSON, the HTML page with its embedded chart data, and the command-line
 * options. WrittenHistory fills the file through a HistoryStore that stays open, and the exports
 * and the page then read the same path through a HistorySource. Query parameters come as a lookup
 * function and the current time as an argument, so the expected periods can be fixed. Several
 * recorded names hold formula, quote or markup characters, to show that they come out as plain
 * text.
 */
#include "web/history_command.h"
#include "web/history_pages.h"

#include "history/iso_time.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <map>

namespace nivo {

namespace {

// The lambda owns a copy of the map, so it may outlive the argument. A name that isn't in the map
// gives an empty string, which makes an absent parameter look the same as an empty one.
HistoryParam params(std::map<std::string, std::string> values)
{
    return [values](std::string_view name) {
        const auto found = values.find(std::string(name));
        return found == values.end() ? std::string() : found->second;
    };
}

// A history file with three adapters written over two days; ppp0 was never expanded, so it has its own
// totals and no items.
struct WrittenHistory {
    WrittenHistory()
    {
        std::string problem;
        std::string notice;
        EXPECT_TRUE(writer.openForWriting(source.path, 0, problem, notice)) << problem;
        // An empty item marks the adapter's own total. It is recorded separately and isn't the sum
        // of the items: here 1200 received against 1000 + 5.
        record("2026-12-15T10:00",
               {{"eth0", "", 1200, 120}, {"eth0", "HTTP", 1000, 100}, {"eth0", "=cmd|' /C calc'!A0", 5, 5}});
        record("2026-12-16T09:30", {{"eth0", "", 3100, 330},
                                    {"eth0", "HTTP", 3000, 300},
                                    {"eth0", "DNS", 20, 20},
                                    {"ppp0", "", 50, 5},
                                    {"wlan0", "", 8, 2},
                                    {"wlan0", "a,\"b\"", 7, 1}});
    }
    void record(const char* minute, const std::vector<TrafficBytes>& bytes)
    {
        std::string problem;
        EXPECT_TRUE(writer.record(at(minute), bytes, at(minute), problem)) << problem;
    }
    // Declaration order matters: source takes its path from folder, so folder must be built first,
    // and writer is destroyed before the folder that holds its file.
    fakes::ScratchDirectory folder{"history-pages"};
    HistorySource source{(folder.path() / "history.sqlite").string(), nullptr};
    HistoryStore writer;
};

} // namespace

TEST(HistoryPages, ExportsCarryEveryRowAsCsvAndJsonAndCellsAreNeverFormulas)
{
    WrittenHistory history;
    const std::int64_t now = at("2026-12-16T12:00");
    const HistoryAnswer csv = historyExport(history.source, params({{"by", "day"}}), false, now);
    EXPECT_EQ(csv.status, 200);
    // Rows come sorted by period, adapter and item, so the empty item of a total leads and '='
    // precedes 'H'. The name that starts with '=' gains a leading apostrophe, which makes a
    // spreadsheet cell text; the one with a comma and quotes is quoted, with its quotes doubled.
    EXPECT_EQ(csv.body, "period,adapter,item,receive,transmit\r\n"
                        "2026-12-15T00:00:00Z,eth0,,1200,120\r\n"
                        "2026-12-15T00:00:00Z,eth0,'=cmd|' /C calc'!A0,5,5\r\n"
                        "2026-12-15T00:00:00Z,eth0,HTTP,1000,100\r\n"
                        "2026-12-16T00:00:00Z,eth0,,3100,330\r\n"
                        "2026-12-16T00:00:00Z,eth0,DNS,20,20\r\n"
                        "2026-12-16T00:00:00Z,eth0,HTTP,3000,300\r\n"
                        "2026-12-16T00:00:00Z,ppp0,,50,5\r\n"
                        "2026-12-16T00:00:00Z,wlan0,,8,2\r\n"
                        "2026-12-16T00:00:00Z,wlan0,\"a,\"\"b\"\"\",7,1\r\n");
    const HistoryAnswer json = historyExport(
        history.source,
        params({{"by", "hour"}, {"from", "2026-12-16"}, {"adapter", "eth0"}, {"item", "HTTP"}}), true, now);
    EXPECT_EQ(json.contentType, "application/json");
    EXPECT_EQ(json.body, "[\n{\"period\":\"2026-12-16T09:00:00Z\",\"adapter\":\"eth0\",\"item\":\"HTTP\","
                         "\"receive\":3000,\"transmit\":300}\n]\n");
    const HistoryAnswer ppp0 = historyExport(history.source, params({{"adapter", "ppp0"}}), true, now);
    EXPECT_EQ(ppp0.body, "[\n{\"period\":\"2026-12-16T00:00:00Z\",\"adapter\":\"ppp0\",\"item\":\"\","
                         "\"receive\":50,\"transmit\":5}\n]\n")
        << "an adapter without items has its own total";
    // December's two HTTP records add up: 1000 + 3000 = 4000, under the first day of the month.
    const HistoryAnswer month = historyExport(history.source, params({{"by", "month"}}), true, now);
    EXPECT_NE(month.body.find("\"period\":\"2026-12-01T00:00:00Z\",\"adapter\":\"eth0\",\"item\":\"HTTP\","
                              "\"receive\":4000"),
              std::string::npos)
        << month.body;
}

TEST(HistoryPages, WrongParametersAndAMissingFileAreAnsweredPlainly)
{
    WrittenHistory history;
    const struct {
        std::map<std::string, std::string> given;
        int status;
    } cases[] = {
        {{{"by", "minute"}}, 400},
        {{{"by", "week"}}, 400},
        {{{"from", "2026-12-16' OR 1=1 --"}}, 400},
        {{{"from", "2026-12-16"}, {"to", "2026-12-15"}}, 400},
        {{{"adapter", "eth0' OR '1'='1"}}, 200}, // a bound value: no rows, nothing else
    };
    for (const auto& c : cases) {
        const HistoryAnswer answer =
            historyExport(history.source, params(c.given), false, at("2026-12-16T12:00"));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, "period,adapter,item,receive,transmit\r\n");
        }
    }
    fakes::ScratchDirectory empty("history-none");
    // Nothing creates this file. The second member supplies the reason that the page shows below;
    // WrittenHistory, whose file exists, passes null there.
    const HistorySource missing{(empty.path() / "history.sqlite").string(),
                                [] { return std::string("disk full"); }};
    EXPECT_EQ(historyExport(missing, params({}), true, 0).status, 503);
    const HistoryAnswer page = historyPage(missing, params({}), "tok", 0);
    EXPECT_EQ(page.status, 200) << "the page says why there is no history";
    EXPECT_NE(page.body.find("<p id=\"problem\">历史记录不可用: disk full</p>"), std::string::npos)
        << page.body;
}

TEST(HistoryPages, ThePageHasBarsPerAdapterAndTheTopItemsOfTheChosenPeriodAsText)
{
    WrittenHistory history;
    history.record("2026-12-16T10:00",
                   {{"eth0", "", 15, 15}, {"eth0", "<img src=x onerror=alert(1)>", 10, 10}});
    // The moment 10:59 falls into the hour that starts at 10:00, where the img item is the one
    // recorded; HTTP belongs to 09:30.
    const HistoryAnswer page = historyPage(
        history.source, params({{"by", "hour"}, {"at", "2026-12-16T10:59"}}), "tok", at("2026-12-16T12:00"));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("<img"), std::string::npos) << "names are never markup";
    EXPECT_NE(page.body.find("<h3 id=\"period\">2026-12-16T10:00:00Z</h3>"), std::string::npos);
    EXPECT_NE(page.body.find("<td class=\"item\">&lt;img src=x onerror=alert(1)&gt;</td>"),
              std::string::npos);
    EXPECT_EQ(page.body.find("<td class=\"item\">HTTP</td>"), std::string::npos) << "not in the chosen hour";
    EXPECT_EQ(page.body.find("<td class=\"item\"></td>"), std::string::npos) << "totals are not items";
    // 48 hours of bars of each adapter's own total, the hour 09:00 in its place.
    const std::size_t data = page.body.find("<script type=\"application/json\" id=\"history-data\">");
    ASSERT_NE(data, std::string::npos);
    const std::string json = page.body.substr(data);
    // Both ends count: 13:00 on the 14th to 12:00 on the 16th is 11 + 24 + 13 = 48 hours.
    EXPECT_NE(json.find("\"periods\":[\"2026-12-14T13:00:00Z\","), std::string::npos) << json;
    EXPECT_NE(json.find("\"2026-12-16T12:00:00Z\"],\"adapters\":[{\"name\":\"eth0\""), std::string::npos)
        << json;
    // The last four hours, 09:00 to 12:00: the record of 09:30 falls into the first, and hours
    // without a record appear as zeros, so the bars stay aligned with periods.
    EXPECT_NE(json.find("[3100,330],[15,15],[0,0],[0,0]]}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\":\"ppp0\""), std::string::npos) << "an adapter without items has bars";
    EXPECT_NE(json.find("{\"name\":\"wlan0\""), std::string::npos);
}

TEST(HistoryCommand, OptionsAreCheckedAndTheDefaultIsByDay)
{
    HistoryOptions options;
    std::string error;
    ASSERT_TRUE(
        parseHistoryOptions({"--by", "hour", "--since", "30d", "--json", "--config", "/x"}, options, error));
    EXPECT_EQ(options.by, "hour");
    EXPECT_EQ(options.sinceSeconds, 30 * 86400);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(historyDatabasePath(options.configDir), "/x/history.sqlite");
    EXPECT_EQ(HistoryOptions().by, "day");
    // The cases are an unknown period, a number without a unit, a unit without a number, a
    // negative span, an option without its value and an unknown option.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{"--by", "week"},
                                                                                     {"--since", "30"},
                                                                                     {"--since", "d"},
                                                                                     {"--since", "-3d"},
                                                                                     {"--by"},
                                                                                     {"--csv"}}) {
        HistoryOptions ignored;
        EXPECT_FALSE(parseHistoryOptions(bad, ignored, error)) << bad[0];
    }
}

} // namespace nivo
