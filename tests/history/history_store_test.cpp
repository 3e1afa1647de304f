/*
 * Checks the period arithmetic, HistoryStore and HistoryRecorder by writing minutes of traffic and
 * reading them back by minute, hour, day and month. Tests about counting alone use a store in
 * memory; those about opening, migrating, a full disk or a second connection use a file in their
 * own scratch folder. Bytes enter either straight through record() or through a recorder, which
 * turns running totals into differences at each flush. A store is opened before it records or
 * answers, and checks by index rely on rows sorted by period, then adapter, then item.
 */
#include "history/history_recorder.h"
#include "history/history_store.h"

#include "history/iso_time.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace nivo {

namespace {

// A period that starts exactly at `to` is left out of the range. Adapter and item stay unset,
// which means no filter; a test that wants one sets it on the returned query.
HistoryQuery query(HistoryLevel level, std::int64_t from, std::int64_t to)
{
    HistoryQuery q;
    q.level = level;
    q.from = from;
    q.to = to;
    return q;
}

// Binary mode keeps line ends and zero bytes as they are, which the before-and-after comparisons
// of database files need. A file that can't be opened gives an empty string, not a failure.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct MemoryStore {
    MemoryStore()
    {
        std::string problem;
        EXPECT_TRUE(store.openInMemory(problem)) << problem;
    }
    // `now` is the clock that retention is measured against. Left at 0 it becomes the recorded
    // minute itself, so 0 can't be passed as a real time.
    void record(const char* minute, std::vector<TrafficBytes> bytes, std::int64_t now = 0)
    {
        std::string problem;
        EXPECT_TRUE(store.record(at(minute), bytes, now ? now : at(minute), problem)) << problem;
    }
    HistoryStore store;
};

// An end of range later than any date recorded here. It does not fit a signed 32-bit number, so
// times have to stay 64 bits wide.
constexpr std::int64_t kEver = 4'000'000'000LL;

} // namespace

TEST(HistoryPeriods, StartsOfMinutesHoursDaysAndMonthsAcrossBoundaries)
{
    // The last row lies one second before the epoch, at -1. C++ division rounds towards zero and
    // would put it in the hour starting at 0, so the starts have to round down instead: -3600 for
    // the hour, -86400 for the day. The second row is already the start of its hour, day and month
    // and must map to itself.
    const struct {
        const char* time;
        const char* hour;
        const char* day;
        const char* month;
        const char* nextMonth;
    } cases[] = {
        {"2026-12-31T23:59:59Z", "2026-12-31T23:00:00Z", "2026-12-31T00:00:00Z", "2026-12-01T00:00:00Z",
         "2027-01-01T00:00:00Z"},
        {"2027-01-01T00:00:00Z", "2027-01-01T00:00:00Z", "2027-01-01T00:00:00Z", "2027-01-01T00:00:00Z",
         "2027-02-01T00:00:00Z"},
        {"2028-02-29T12:30:00Z", "2028-02-29T12:00:00Z", "2028-02-29T00:00:00Z", "2028-02-01T00:00:00Z",
         "2028-03-01T00:00:00Z"},
        {"1969-12-31T23:59:59Z", "1969-12-31T23:00:00Z", "1969-12-31T00:00:00Z", "1969-12-01T00:00:00Z",
         "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        const std::int64_t t = at(c.time);
        EXPECT_EQ(isoTime(periodStart(HistoryLevel::Hour, t)), c.hour) << c.time;
        EXPECT_EQ(isoTime(periodStart(HistoryLevel::Day, t)), c.day) << c.time;
        const std::int64_t month = periodStart(HistoryLevel::Month, t);
        EXPECT_EQ(isoTime(month), c.month) << c.time;
        EXPECT_EQ(isoTime(nextPeriod(HistoryLevel::Month, month)), c.nextMonth) << c.time;
    }
    std::int64_t ignored = 0;
    for (const char* bad : {"2026-02-30", "2026-13-01", "2026-1-01", "2026-01-01T24:00", "yesterday", ""})
        EXPECT_FALSE(parseIsoTime(bad, ignored)) << bad;
    // The count runs from the start of January, not from the 15th: one month back is December, two
    // are November, and the result is again a period's start.
    EXPECT_EQ(isoTime(periodsBefore(HistoryLevel::Month, at("2027-01-15"), 2)), "2026-11-01T00:00:00Z");
}

TEST(HistoryStore, AMinuteRollsUpToItsHourDayAndMonthAcrossAYearAndEveryLevelAddsUp)
{
    MemoryStore m;
    // An empty item is the adapter's own total: here more than its items, as a counter sees.
    m.record("2026-12-31T23:58", {{"eth0", "", 150, 20}, {"eth0", "HTTP", 100, 10}, {"eth0", "DNS", 5, 1}});
    m.record("2026-12-31T23:59", {{"eth0", "", 210, 21}, {"eth0", "HTTP", 200, 20}});
    m.record(
        "2027-01-01T00:00",
        {{"eth0", "", 400, 40}, {"eth0", "HTTP", 400, 40}, {"wlan0", "", 9, 9}, {"wlan0", "HTTP", 7, 7}});

    // Three minutes make four item rows: DNS and HTTP of eth0 in hour 23, then HTTP of eth0 and of
    // wlan0 in hour 00. HTTP in hour 23 is 100 + 200 = 300 received and 10 + 20 = 30 sent. Adapter
    // totals don't appear in items().
    const auto hours = m.store.items(query(HistoryLevel::Hour, 0, kEver));
    ASSERT_EQ(hours.size(), 4U) << "items only";
    EXPECT_EQ(isoTime(hours[0].period), "2026-12-31T23:00:00Z");
    EXPECT_EQ(hours[0].item, "DNS");
    EXPECT_EQ(hours[1].item, "HTTP");
    EXPECT_EQ(hours[1].receive, 300U);
    EXPECT_EQ(hours[1].transmit, 30U);
    EXPECT_EQ(isoTime(hours[2].period), "2027-01-01T00:00:00Z");
    EXPECT_EQ(hours[2].receive, 400U);

    const auto months = m.store.adapters(query(HistoryLevel::Month, 0, kEver));
    ASSERT_EQ(months.size(), 3U);
    EXPECT_EQ(isoTime(months[0].period), "2026-12-01T00:00:00Z");
    EXPECT_EQ(months[0].item, "");
    // 150 + 210 = 360, while the items of that month give only 100 + 5 + 200 = 305.
    EXPECT_EQ(months[0].receive, 360U) << "the adapter's own total, not the sum of its items";
    EXPECT_EQ(months[0].transmit, 41U);
    EXPECT_EQ(months[1].adapter, "eth0");
    EXPECT_EQ(months[1].receive, 400U);
    EXPECT_EQ(months[2].adapter, "wlan0");

    // Every level holds the same bytes in all, of the items and of the adapters alike.
    for (const HistoryLevel level :
         {HistoryLevel::Minute, HistoryLevel::Hour, HistoryLevel::Day, HistoryLevel::Month}) {
        // rows() returns items and adapter totals together, told apart by the empty item. The
        // items received 100 + 5 + 200 + 400 + 7 = 712, the adapters 150 + 210 + 400 + 9 = 769. A
        // level that lost a minute or counted one twice would miss these sums.
        std::uint64_t items = 0;
        std::uint64_t adapters = 0;
        for (const HistoryRow& row : m.store.rows(query(level, 0, kEver)))
            (row.item.empty() ? adapters : items) += row.receive;
        EXPECT_EQ(items, 712U) << historyLevelName(level);
        EXPECT_EQ(adapters, 769U) << historyLevelName(level);
    }
    // A filter on adapter and item, and a range that ends before the new year.
    HistoryQuery filtered = query(HistoryLevel::Day, 0, at("2027-01-01"));
    filtered.adapter = "eth0";
    filtered.item = "HTTP";
    const auto days = m.store.rows(filtered);
    // The day 2027-01-01 starts at the range's end and is left out, so only 31 December remains,
    // with 100 + 200 = 300.
    ASSERT_EQ(days.size(), 1U);
    EXPECT_EQ(days[0].receive, 300U);
    filtered.item.reset();
    const auto eth0 = m.store.rows(filtered);
    ASSERT_EQ(eth0.size(), 3U);
    EXPECT_EQ(eth0[0].item, "") << "the adapter's total comes first";
    EXPECT_EQ(eth0[0].receive, 360U);
}

TEST(HistoryStore, AnAdaptersOwnTotalRollsUpAcrossBoundariesWithoutAnyItems)
{
    MemoryStore m;
    m.store.setRetention({0, 0, 0, 0}); // every period kept, to see them all
    for (const char* minute :
         {"2027-12-31T23:59", "2028-01-01T00:00", "2028-01-01T00:59", "2028-02-29T23:59", "2028-03-01T00:00"})
        m.record(minute, {{"ppp0", "", 1000, 10}});
    // The minutes 00:00 and 00:59 of 1 January share their hour, day and month, hence 2000; the
    // other three minutes stand alone in their periods. The leap day has to stay in February, and
    // the minute after it opens March.
    const struct {
        HistoryLevel level;
        std::vector<std::pair<const char*, std::uint64_t>> periods; // start, receive
    } cases[] = {
        {HistoryLevel::Hour,
         {{"2027-12-31T23:00:00Z", 1000},
          {"2028-01-01T00:00:00Z", 2000},
          {"2028-02-29T23:00:00Z", 1000},
          {"2028-03-01T00:00:00Z", 1000}}},
        {HistoryLevel::Day,
         {{"2027-12-31T00:00:00Z", 1000},
          {"2028-01-01T00:00:00Z", 2000},
          {"2028-02-29T00:00:00Z", 1000},
          {"2028-03-01T00:00:00Z", 1000}}},
        {HistoryLevel::Month,
         {{"2027-12-01T00:00:00Z", 1000},
          {"2028-01-01T00:00:00Z", 2000},
          {"2028-02-01T00:00:00Z", 1000},
          {"2028-03-01T00:00:00Z", 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(historyLevelName(c.level));
        HistoryQuery q = query(c.level, 0, kEver);
        q.adapter = "ppp0";
        const auto rows = m.store.rows(q);
        ASSERT_EQ(rows.size(), c.periods.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(isoTime(rows[i].period), c.periods[i].first);
            EXPECT_EQ(rows[i].item, "");
            EXPECT_EQ(rows[i].receive, c.periods[i].second);
            EXPECT_EQ(rows[i].transmit, c.periods[i].second / 100);
        }
        EXPECT_TRUE(m.store.items(q).empty());
        EXPECT_EQ(m.store.adapters(q).size(), c.periods.size());
    }
}

TEST(HistoryStore, RetentionDropsEachLevelAfterItsOwnTime)
{
    MemoryStore m;
    HistoryRetention retention;
    // These times are in seconds: one hour, two days and 40 days. The months' value keeps its
    // default.
    retention.minutes = 3600;
    retention.hours = 2 * 86400;
    retention.days = 40 * 86400;
    m.store.setRetention(retention);
    m.record("2026-01-10T10:00", {{"eth0", "", 2, 2}, {"eth0", "HTTP", 1, 1}});
    // The adapter's total and its item go together.
    const auto count = [&](HistoryLevel level) {
        const std::size_t items = m.store.items(query(level, 0, kEver)).size();
        EXPECT_EQ(m.store.adapters(query(level, 0, kEver)).size(), items) << historyLevelName(level);
        return items;
    };
    // A period goes once its retention has passed since its end, not its start. Minute 10:00 ends
    // at 10:01 and is gone at 11:01. Hour 10 ends at 11:00, so two days later it is still there at
    // 10:59 and gone at 11:00. The day ends at midnight and goes 40 days later, on 20 February.
    // The month is still there in 2031.
    const struct {
        const char* now;
        std::size_t minutes, hours, days, months;
    } steps[] = {
        {"2026-01-10T10:59", 1, 1, 1, 1}, {"2026-01-10T11:01", 0, 1, 1, 1}, {"2026-01-12T10:59", 0, 1, 1, 1},
        {"2026-01-12T11:00", 0, 0, 1, 1}, {"2026-02-19T00:00", 0, 0, 1, 1}, {"2026-02-20T00:00", 0, 0, 0, 1},
        {"2031-01-01T00:00", 0, 0, 0, 1},
    };
    for (const auto& step : steps) {
        // An empty record adds no rows but brings the new time, and the store drops outdated rows
        // as it records. The steps have to run forward in time, because dropped rows don't come
        // back.
        m.record(step.now, {}, at(step.now));
        EXPECT_EQ(count(HistoryLevel::Minute), step.minutes) << step.now;
        EXPECT_EQ(count(HistoryLevel::Hour), step.hours) << step.now;
        EXPECT_EQ(count(HistoryLevel::Day), step.days) << step.now;
        EXPECT_EQ(count(HistoryLevel::Month), step.months) << step.now;
    }
}

TEST(HistoryStore, FilesOfEarlierVersionsAreMigratedWithTheirRowsAndTheItemsSumAsAdapterTotals)
{
    // Both layouts hold the same three hourly rows: HTTP 10 and DNS 20 at 2026-01-01T00:00, and
    // HTTP 30 one hour later. The first repeats the adapter and item text in each row, the second
    // refers to a series table by id. As the contents match, one set of checks serves both.
    const struct {
        const char* name;
        const char* sql;
    } layouts[] = {
        {"version 1", "CREATE TABLE traffic(level INTEGER NOT NULL, period INTEGER NOT NULL, "
                      "adapter TEXT NOT NULL, item TEXT NOT NULL, receive INTEGER NOT NULL, "
                      "transmit INTEGER NOT NULL, PRIMARY KEY(level, period, adapter, item)) WITHOUT ROWID;"
                      "INSERT INTO traffic VALUES(1, 1767225600, 'eth0', 'HTTP', 10, 1),"
                      "(1, 1767225600, 'eth0', 'DNS', 20, 2), (1, 1767229200, 'eth0', 'HTTP', 30, 3);"
                      "PRAGMA user_version = 1;"},
        {"version 2",
         "CREATE TABLE series(id INTEGER PRIMARY KEY, adapter TEXT NOT NULL, item TEXT NOT NULL, "
         "UNIQUE(adapter, item));"
         "CREATE TABLE traffic(level INTEGER NOT NULL, period INTEGER NOT NULL, series INTEGER NOT NULL, "
         "receive INTEGER NOT NULL, transmit INTEGER NOT NULL, PRIMARY KEY(level, period, series)) WITHOUT "
         "ROWID;"
         "INSERT INTO series VALUES(1, 'eth0', 'HTTP'), (2, 'eth0', 'DNS');"
         "INSERT INTO traffic VALUES(1, 1767225600, 1, 10, 1), (1, 1767225600, 2, 20, 2),"
         "(1, 1767229200, 1, 30, 3);"
         "PRAGMA user_version = 2;"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        fakes::ScratchDirectory folder("history-migrate");
        const std::string path = (folder.path() / "history.sqlite").string();
        {
            // The block ends this connection's life before the store opens the same file.
            SqliteDatabase old;
            ASSERT_EQ(old.open(path, SqliteDatabase::Access::ReadWriteCreate), 0);
            ASSERT_EQ(old.execute((std::string("PRAGMA journal_mode = WAL;") + layout.sql).c_str()), 0)
                << old.lastError();
        }
        HistoryStore store;
        std::string problem;
        std::string notice;
        ASSERT_TRUE(store.openForWriting(path, at("2026-01-01T02:00"), problem, notice)) << problem;
        EXPECT_EQ(notice, "");
        EXPECT_EQ(store.schemaVersion(), HistoryStore::kSchemaVersion);
        // 01:30 falls in the migrated hour 01:00, so its 5 HTTP bytes join the 30 already there
        // and no fourth hourly row appears.
        ASSERT_TRUE(store.record(at("2026-01-01T01:30"), {{"eth0", "", 9, 9}, {"eth0", "HTTP", 5, 5}},
                                 at("2026-01-01T02:00"), problem))
            << problem;
        const auto hours = store.items(query(HistoryLevel::Hour, 0, kEver));
        ASSERT_EQ(hours.size(), 3U);
        EXPECT_EQ(hours[0].item, "DNS");
        EXPECT_EQ(hours[0].receive, 20U);
        EXPECT_EQ(hours[2].receive, 35U) << "the new minute adds to the migrated hour";
        // Neither old layout holds adapter totals, so migration makes them from the items: 10 + 20
        // = 30 received and 1 + 2 = 3 sent in hour 00. In hour 01 the migrated 30 grows by the
        // adapter's own 9, not by the 5 of its item.
        const auto adapters = store.adapters(query(HistoryLevel::Hour, 0, kEver));
        ASSERT_EQ(adapters.size(), 2U);
        EXPECT_EQ(adapters[0].receive, 30U) << "the earlier hour's total is what its items were charged";
        EXPECT_EQ(adapters[0].transmit, 3U);
        EXPECT_EQ(adapters[1].receive, 39U) << "30 migrated + the adapter's own 9";
        EXPECT_EQ(store.integrityCheck(), "ok");
    }
}

TEST(HistoryStore, BadFilesAreReportedAndNeverOverwritten)
{
    const struct {
        const char* name;
        const char* contents; // what the file holds before; null: made by a first writer that stays open
        bool opens;
        const char* said; // in the problem, or in the notice when it opens
    } cases[] = {
        {"damaged", "this is not a database, but someone's data: keep it. ", true,
         "was damaged; it was moved to"},
        {"second writer", nullptr, false, "another nivo writes this history"},
        {"newer version", "newer", false, "written by a newer nivo (version 9)"},
        {"foreign database", "foreign", false, "something other than a nivo history"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the stores, so it is destroyed after them, when they no longer use the
        // file.
        fakes::ScratchDirectory folder("history-bad");
        const std::string path = (folder.path() / "history.sqlite").string();
        // Used only in the second writer's case, where it must outlive the block below: it keeps
        // the file open for writing while `store` tries to open it.
        HistoryStore first;
        std::string problem;
        std::string notice;
        // A std::string can't be made from a null pointer. The null case therefore gets an empty
        // text here and is recognised by c.contents itself further down.
        const std::string contents = c.contents ? c.contents : "";
        if (!c.contents) {
            ASSERT_TRUE(first.openForWriting(path, 1, problem, notice)) << problem;
        } else if (contents == "newer" || contents == "foreign") {
            SqliteDatabase other;
            ASSERT_EQ(other.open(path, SqliteDatabase::Access::ReadWriteCreate), 0);
            ASSERT_EQ(other.execute(contents == "newer" ? "CREATE TABLE later(x); PRAGMA user_version = 9"
                                                        : "CREATE TABLE notes(text)"),
                      0);
        } else {
            std::string big;
            for (int i = 0; i < 200; ++i)
                big += contents;
            std::ofstream(path, std::ios::binary) << big;
        }
        const std::string before = fileText(path);

        HistoryStore store;
        problem.clear();
        notice.clear();
        const bool opened = store.openForWriting(path, 1234, problem, notice);
        EXPECT_EQ(opened, c.opens) << problem;
        EXPECT_NE((opened ? notice : problem).find(c.said), std::string::npos) << problem << notice;
        if (opened) {
            // The time passed to openForWriting, 1234, becomes the end of the moved file's name.
            // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of raw bytes.
            EXPECT_TRUE(fileText(folder.path() / "history.sqlite.damaged-1234") == before)
                << "moved, not changed";
            EXPECT_TRUE(store.record(60, {{"eth0", "HTTP", 1, 1}}, 60, problem)) << problem;
            EXPECT_EQ(store.integrityCheck(), "ok");
        } else if (c.contents) {
            EXPECT_TRUE(fileText(path) == before) << "left as it was";
        }
    }
}

TEST(HistoryStore, AFullDiskFailsTheMinuteAndTheRecorderWritesItsBytesLater)
{
    fakes::ScratchDirectory folder("history-full");
    const std::string path = (folder.path() / "history.sqlite").string();
    HistoryStore store;
    std::string problem;
    std::string notice;
    ASSERT_TRUE(store.openForWriting(path, 0, problem, notice)) << problem;
    HistoryRecorder::Totals totals;
    std::vector<std::string> reported;
    // At each flush the recorder fetches the totals through the first function, and it reports
    // problems through the second. Both capture by reference, so the test makes traffic simply by
    // changing `totals` between flushes.
    HistoryRecorder recorder(
        store, [&] { return totals; }, [&](const std::string& text) { reported.push_back(text); });
    recorder.begin(at("2026-03-01T10:00"));
    totals.adapters["eth0"] = {1500, 150};
    totals.items[{"eth0", "HTTP"}] = {1000, 100};
    ASSERT_TRUE(recorder.flush(at("2026-03-01T10:01")));

    // The file may not grow: what sqlite meets on a full disk.
    store.database().execute("PRAGMA max_page_count = 1");
    // The limit becomes exactly the number of pages in use. Existing pages can still be rewritten,
    // but the 300 new items below need pages that the file can't get.
    int pages = 0;
    {
        SqliteStatement count = store.database().prepare("PRAGMA page_count");
        count.step();
        pages = static_cast<int>(count.integer(0));
    }
    store.database().execute(("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
    for (int i = 0; i < 300; ++i)
        totals.items[{"eth0", "item " + std::to_string(i)}] = {static_cast<std::uint64_t>(i) + 1, 1};
    totals.items[{"eth0", "HTTP"}] = {3000, 300};
    totals.adapters["eth0"] = {70000, 700};
    EXPECT_FALSE(recorder.flush(at("2026-03-01T10:02")));
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_NE(reported[0].find("full"), std::string::npos) << reported[0];
    EXPECT_EQ(recorder.problem(), reported[0]);

    store.database().execute("PRAGMA max_page_count = 1000000");
    // The failed flush must not have moved the recorder's last written values. This one then still
    // counts from 10:01: HTTP adds 3000 - 1000 = 2000 to the stored 1000, and eth0 adds 70000 -
    // 1500 = 68500 to its 1500. Otherwise the bytes of the failed minute would be missing for
    // good.
    ASSERT_TRUE(recorder.flush(at("2026-03-01T10:03")));
    EXPECT_EQ(reported.back(), "") << "the recovery is reported too";
    HistoryQuery q = query(HistoryLevel::Hour, 0, kEver);
    q.item = "HTTP";
    const auto hours = store.items(q);
    ASSERT_EQ(hours.size(), 1U);
    EXPECT_EQ(hours[0].receive, 3000U) << "nothing lost while the disk was full";
    EXPECT_EQ(store.items(query(HistoryLevel::Hour, 0, kEver)).size(), 301U);
    const auto adapter = store.adapters(query(HistoryLevel::Hour, 0, kEver));
    ASSERT_EQ(adapter.size(), 1U);
    EXPECT_EQ(adapter[0].receive, 70000U) << "the adapter's total is written and kept like its items";
    EXPECT_EQ(store.integrityCheck(), "ok");
}

TEST(HistoryStore, ATotalThatStartsAgainFromZeroIsRecordedAsNewBytesNotAsAWrappedDifference)
{
    fakes::ScratchDirectory folder("history-restart");
    HistoryStore store;
    std::string problem;
    std::string notice;
    ASSERT_TRUE(store.openForWriting((folder.path() / "history.sqlite").string(), 0, problem, notice))
        << problem;
    HistoryRecorder::Totals totals;
    HistoryRecorder recorder(
        store, [&] { return totals; }, nullptr);
    recorder.begin(at("2026-03-01T10:00"));
    totals.items[{"eth0", "HTTP"}] = {5000, 500};
    ASSERT_TRUE(recorder.flush(at("2026-03-01T10:01")));
    // The bounded totals dropped the item and it came back with fewer bytes than were written.
    totals.items[{"eth0", "HTTP"}] = {300, 30};
    // 300 is less than the 5000 already written, and the unsigned difference 300 - 5000 would wrap
    // to nearly 2^64. The recorder has to take the whole 300 as new instead, which gives 5000 +
    // 300 = 5300 and 500 + 30 = 530.
    ASSERT_TRUE(recorder.flush(at("2026-03-01T10:02")));
    HistoryQuery q = query(HistoryLevel::Hour, 0, kEver);
    q.item = "HTTP";
    const auto hours = store.items(q);
    ASSERT_EQ(hours.size(), 1U);
    EXPECT_EQ(hours[0].receive, 5300U);
    EXPECT_EQ(hours[0].transmit, 530U);
}

TEST(HistoryStore, AReaderSeesWhatTheWriterCommittedWhileItRunsAndAfterItClosed)
{
    fakes::ScratchDirectory folder("history-read");
    const std::string path = (folder.path() / "history.sqlite").string();
    HistoryStore reader;
    std::string problem;
    // Opening for reading fails while no writer has made the file. The same object can be opened
    // again later, as happens twice below.
    EXPECT_FALSE(reader.openForReading(path, 100, problem));
    EXPECT_NE(problem.find("no history"), std::string::npos) << problem;

    HistoryStore writer;
    std::string notice;
    ASSERT_TRUE(writer.openForWriting(path, 0, problem, notice)) << problem;
    ASSERT_TRUE(
        writer.record(at("2026-05-05T05:05"), {{"eth0", "HTTP", 9, 8}}, at("2026-05-05T05:06"), problem));
    // The writer is still open here. A second writer would be refused, but a reader may join and
    // sees the committed minute.
    ASSERT_TRUE(reader.openForReading(path, 100, problem)) << problem;
    EXPECT_EQ(reader.items(query(HistoryLevel::Day, 0, kEver)).size(), 1U);
    reader.close();
    writer.close();
    // Now no writer is running, so the day has to come from what the writer left on disk when it
    // closed.
    ASSERT_TRUE(reader.openForReading(path, 100, problem)) << problem;
    const auto days = reader.items(query(HistoryLevel::Day, 0, kEver));
    ASSERT_EQ(days.size(), 1U);
    EXPECT_EQ(days[0].transmit, 8U);
    EXPECT_FALSE(reader.record(0, {{"eth0", "x", 1, 1}}, 0, problem)) << "read-only";
}

} // namespace nivo
