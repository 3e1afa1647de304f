#pragma once
// HistoryStore: the traffic history in one SQLite file. The writer adds a minute's bytes per adapter
// (its own total, from its interface counters) and per item to that minute, hour, day and month in one
// transaction, and drops what is older than the retention at the same time; so after a crash the file holds
// whole minutes only and every level adds up to the same bytes. Readers open it read-only beside a running
// writer (WAL).
#include "history/history_periods.h"
#include "history/sqlite_database.h"
#include "history/writer_lock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nivo {

// How long each level is kept, in seconds before now; 0 keeps it for ever. Minutes are only the step
// towards the hours, so two hours of them are enough; a year of every level for 10 adapters with
// 200 items each stays under 50 MB.
struct HistoryRetention {
    std::int64_t minutes = std::int64_t{2} * 3600;
    std::int64_t hours = std::int64_t{14} * 86400;
    std::int64_t days = std::int64_t{5} * 366 * 86400;
    std::int64_t months = 0;
};

// An item's bytes, or with an empty item the adapter's own total (items always have a name).
struct TrafficBytes {
    std::string adapter;
    std::string item;
    std::uint64_t receive = 0;
    std::uint64_t transmit = 0;
};

struct HistoryRow {
    std::int64_t period = 0; // its start, Unix seconds
    std::string adapter;
    std::string item; // empty in the adapter's own total
    std::uint64_t receive = 0;
    std::uint64_t transmit = 0;
};

struct HistoryQuery {
    HistoryLevel level = HistoryLevel::Day;
    std::int64_t from = 0; // periods that start in [from, to)
    std::int64_t to = 0;
    std::optional<std::string> adapter;
    std::optional<std::string> item;
};

class HistoryStore {
public:
    // The schema this program writes; 1 named adapter and item in every row, 2 named each pair once,
    // 3 added the adapters' own totals.
    static constexpr int kSchemaVersion = 3;

    // Opens (or creates) the file for writing: WAL, the schema brought to kSchemaVersion. A file that is
    // not a sound database is renamed aside ("<path>.damaged-<time>") and a new one begins. False with
    // the reason in `problem` when there is no usable database; a renamed damaged file is reported in
    // `notice` even on success.
    bool openForWriting(const std::string& path, std::int64_t now, std::string& problem, std::string& notice);
    // Opens an existing file read-only; waits up to `busyMilliseconds` for a writer's checkpoint.
    bool openForReading(const std::string& path, int busyMilliseconds, std::string& problem);
    // A private database in memory, for tests.
    bool openInMemory(std::string& problem);
    void close()
    {
        database_.close();
        lock_.release();
    }

    void setRetention(const HistoryRetention& retention) { retention_ = retention; }

    // Adds the bytes to the minute that holds `minute` and to its hour, day and month, and drops the
    // periods older than the retention before `now`. All or nothing.
    bool record(std::int64_t minute, const std::vector<TrafficBytes>& bytes, std::int64_t now,
                std::string& problem);

    // The adapters' own totals and their items, by period, adapter and item (the adapter's total first).
    std::vector<HistoryRow> rows(const HistoryQuery& query);
    // Only the items.
    std::vector<HistoryRow> items(const HistoryQuery& query);
    // Only the adapters' own totals (item empty).
    std::vector<HistoryRow> adapters(const HistoryQuery& query);

    // "ok", or what is wrong; for checks after a crash.
    std::string integrityCheck();
    int schemaVersion();
    SqliteDatabase& database() { return database_; }

private:
    enum class Opened { Sound, Damaged, Failed };
    Opened openAndCheck(const std::string& path, std::string& problem);
    bool createOrMigrate(std::string& problem);
    bool deleteExpired(std::int64_t now);
    enum class Series { All, Items, AdapterTotals };
    std::vector<HistoryRow> select(const HistoryQuery& query, Series series);

    WriterLock lock_;
    SqliteDatabase database_;
    HistoryRetention retention_;
};

} // namespace nivo
