// Fills a history file with what the store keeps after a year of 10 adapters with 200 busy items
// each (every adapter's own total and every item charged in every minute, hour and day: the worst
// case), then measures.
//   history_year_bench [FOLDER]   (default: a folder below /tmp, removed at the end)
#include "history/history_store.h"
#include "web/history_pages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using nivo::HistoryLevel;
constexpr int kAdapters = 10;
constexpr int kItems = 200;

std::string adapterName(int a)
{
    return "enp" + std::to_string(a) + "s0";
}

std::string itemName(int i)
{
    return i % 3 == 0 ? "process-name-" + std::to_string(i) : "SERVICE" + std::to_string(i);
}

// Every level's rows of the year, as record() leaves them, written in bulk (a year of record() calls
// takes hours).
void fillYear(nivo::HistoryStore& store, std::int64_t now)
{
    const nivo::HistoryRetention kept;
    nivo::SqliteDatabase& db = store.database();
    db.execute("BEGIN");
    nivo::SqliteStatement series = db.prepare("INSERT INTO series(adapter, item) VALUES(?1, ?2)");
    for (int a = 0; a < kAdapters; ++a) {
        for (int i = -1; i < kItems; ++i) { // -1: the adapter's own total
            series.bind(1, adapterName(a)).bind(2, i < 0 ? std::string() : itemName(i));
            series.step();
            series.reset();
        }
    }
    std::mt19937_64 random(26);
    nivo::SqliteStatement add = db.prepare("INSERT INTO traffic VALUES(?1, ?2, ?3, ?4, ?5)");
    const struct {
        HistoryLevel level;
        std::int64_t span;
        std::uint64_t typicalBytes;
    } levels[] = {{HistoryLevel::Minute, kept.minutes, 2'000'000},
                  {HistoryLevel::Hour, kept.hours, 120'000'000},
                  {HistoryLevel::Day, 366 * 86400, 3'000'000'000},
                  {HistoryLevel::Month, 366 * 86400, 90'000'000'000}};
    for (const auto& level : levels) {
        const std::int64_t last = nivo::periodStart(level.level, now);
        for (std::int64_t period = nivo::periodStart(level.level, now - level.span); period <= last;
             period = nivo::nextPeriod(level.level, period)) {
            for (int id = 1; id <= kAdapters * (kItems + 1); ++id) {
                add.bind(1, static_cast<std::int64_t>(level.level)).bind(2, period).bind(3, id);
                add.bind(4, static_cast<std::int64_t>(random() % level.typicalBytes));
                add.bind(5, static_cast<std::int64_t>(random() % (level.typicalBytes / 8)));
                add.step();
                add.reset();
            }
        }
    }
    db.execute("COMMIT");
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

// This process's processor time, not the wall clock: on a shared machine the wall clock measures the
// load of the others.
template <typename Work> double medianMilliseconds(int runs, Work&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const std::clock_t start = std::clock();
        work(i);
        times.push_back(1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const bool ownFolder = argc < 2;
    const std::filesystem::path folder = ownFolder
                                             ? std::filesystem::temp_directory_path() / "nivo-history-year"
                                             : std::filesystem::path(argv[1]);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "history.sqlite").string();
    const std::int64_t now = 1'797'000'000; // 2026-12-11
    nivo::HistoryStore store;
    std::string problem;
    std::string notice;
    if (!store.openForWriting(path, now, problem, notice)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    fillYear(store, now);
    std::printf("a year for %d adapters x %d items: %.1f MB (%s)\n", kAdapters, kItems,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, path.c_str());

    // One minute's write: the 10 adapters' totals and 20 items of 2 adapters charged, the usual; and
    // all 2000 items at once.
    for (const int active : {20, kAdapters * kItems}) {
        const double ms = medianMilliseconds(15, [&](int run) {
            std::vector<nivo::TrafficBytes> bytes;
            for (int a = 0; a < kAdapters; ++a)
                bytes.push_back({adapterName(a), std::string(), 5000, 500});
            for (int s = 0; s < active; ++s)
                bytes.push_back({adapterName(s % kAdapters), itemName(s / kAdapters), 1000, 100});
            const std::int64_t minute = now + 60 * (run + 1);
            store.record(minute, bytes, minute, problem);
        });
        std::printf(
            "a minute's write of %d adapters and %d items: %.2f ms of processor time (median of 15)\n",
            kAdapters, active, ms);
    }

    const nivo::HistorySource source{path, nullptr};
    const auto page = [&](const char* by) {
        return medianMilliseconds(9, [&](int) {
            const auto answer = nivo::historyPage(
                source,
                [by](std::string_view name) { return name == "by" ? std::string(by) : std::string(); },
                "token", now);
            if (answer.status != 200)
                std::fprintf(stderr, "page: %d\n", answer.status);
        });
    };
    std::printf(
        "history page by month: %.1f ms, by day: %.1f ms, by hour: %.1f ms of processor time (median of 9)\n",
        page("month"), page("day"), page("hour"));
    const double month = medianMilliseconds(9, [&](int) {
        nivo::historyExport(
            source, [](std::string_view name) { return name == "by" ? std::string("day") : std::string(); },
            true, now);
    });
    std::printf(
        "JSON export of the last 31 days by day (62310 rows): %.1f ms of processor time (median of 9)\n",
        month);
    store.close();
    if (ownFolder)
        std::filesystem::remove_all(folder);
    return 0;
}
