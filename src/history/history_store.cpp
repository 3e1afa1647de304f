/*
 * Keeps traffic byte counts in an SQLite database, one row for each level, period and series,
 * where a series is a pair of adapter and item. Opening for writing takes a lock, checks the file,
 * moves a damaged one aside and brings the schema up to date. record then adds a batch at every
 * level and drops expired rows in one transaction, while rows, items and adapters read through
 * select. They all share database_, so an open must succeed before anything is recorded or read.
 */
#include "history/history_store.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace nivo {

namespace {

// WITHOUT ROWID stores the traffic rows in the order of their key, so the periods of one level lie
// together. The user_version set here has to agree with kSchemaVersion, or a new file would be
// taken for one of another version.
constexpr const char* kCreateSchema = R"sql(
CREATE TABLE series(id INTEGER PRIMARY KEY, adapter TEXT NOT NULL, item TEXT NOT NULL, UNIQUE(adapter, item));
CREATE TABLE traffic(level INTEGER NOT NULL, period INTEGER NOT NULL, series INTEGER NOT NULL,
                     receive INTEGER NOT NULL, transmit INTEGER NOT NULL,
                     PRIMARY KEY(level, period, series)) WITHOUT ROWID;
PRAGMA user_version = 3;
)sql";

// Version 1 named the adapter and the item in every row; version 2 names each pair once, which makes
// a year of 2000 pairs a third of the size.
constexpr const char* kMigrateFrom1 = R"sql(
CREATE TABLE series(id INTEGER PRIMARY KEY, adapter TEXT NOT NULL, item TEXT NOT NULL, UNIQUE(adapter, item));
INSERT INTO series(adapter, item) SELECT DISTINCT adapter, item FROM traffic ORDER BY adapter, item;
CREATE TABLE traffic2(level INTEGER NOT NULL, period INTEGER NOT NULL, series INTEGER NOT NULL,
                      receive INTEGER NOT NULL, transmit INTEGER NOT NULL,
                      PRIMARY KEY(level, period, series)) WITHOUT ROWID;
INSERT INTO traffic2 SELECT t.level, t.period, s.id, t.receive, t.transmit
  FROM traffic t JOIN series s ON s.adapter = t.adapter AND s.item = t.item;
DROP TABLE traffic;
ALTER TABLE traffic2 RENAME TO traffic;
PRAGMA user_version = 2;
)sql";

// Version 3 keeps each adapter's own total (its interface counters) as the series with the empty item,
// beside its items. Earlier periods knew only what the items were charged; that sum stands in for them.
constexpr const char* kMigrateFrom2 = R"sql(
INSERT OR IGNORE INTO series(adapter, item) SELECT DISTINCT adapter, '' FROM series;
INSERT INTO traffic SELECT t.level, t.period, a.id, sum(t.receive), sum(t.transmit)
  FROM traffic t JOIN series s ON s.id = t.series JOIN series a ON a.adapter = s.adapter AND a.item = ''
  WHERE s.item <> '' GROUP BY t.level, t.period, a.id;
PRAGMA user_version = 3;
)sql";

bool isDamage(int result)
{
    // An extended result code keeps its primary code in the low byte: SQLITE_CORRUPT_VTAB is 267,
    // and 267 & 0xFF is 11, SQLITE_CORRUPT.
    const int primary = result & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The first column of the first row of a statement without parameters; empty when it fails.
std::string singleText(SqliteDatabase& database, const char* sql, int& result)
{
    SqliteStatement statement = database.prepare(sql);
    if (!statement.isValid()) {
        result = sqlite3_errcode(database.handle());
        return {};
    }
    // Success is SQLITE_ROW, not SQLITE_OK, and callers have to test for that.
    result = statement.step();
    return result == SQLITE_ROW ? statement.text(0) : std::string();
}

// The file and its journal files renamed aside, never overwritten; the new name, empty on failure.
std::string moveAside(const std::string& path, std::int64_t now)
{
    std::string aside = path + ".damaged-" + std::to_string(now);
    std::error_code error;
    // Tries "-1", "-2" and so on until a name is free. An error from exists reads as free and ends
    // the loop.
    for (int serial = 1; std::filesystem::exists(aside, error); ++serial)
        aside = path + ".damaged-" + std::to_string(now) + "-" + std::to_string(serial);
    // The database goes first: if it cannot be renamed, its journal files stay beside it
    // untouched.
    std::filesystem::rename(path, aside, error);
    if (error)
        return {};
    // SQLite finds these files by the database's name plus the suffix, so they must take the new
    // name too. Left behind, they would sit beside the new database that gets the old name.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(path + suffix, ignored))
            std::filesystem::rename(path + suffix, aside + suffix, ignored);
    }
    return aside;
}

// A transaction that rolls back when it goes out of scope, unless commit succeeded. This lets the
// code that uses it return early on any error without leaving half of its changes.
class Transaction {
public:
    explicit Transaction(SqliteDatabase& database) : database_(database)
    {
        // IMMEDIATE takes the write lock at once, so a database in use by another writer shows
        // here and not in the middle of the changes.
        began_ = database_.execute("BEGIN IMMEDIATE") == SQLITE_OK;
    }
    ~Transaction()
    {
        // After a failed BEGIN there is nothing of its own to roll back.
        if (began_ && !committed_)
            database_.execute("ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool began() const { return began_; }
    bool commit()
    {
        // A COMMIT that fails can leave the transaction open; committed_ then stays false and the
        // destructor rolls back.
        committed_ = database_.execute("COMMIT") == SQLITE_OK;
        return committed_;
    }

private:
    SqliteDatabase& database_;
    bool began_ = false;
    bool committed_ = false;
};

} // namespace

// Tells damage apart from other failures, since only damage lets the caller move the file away.
// Failed comes with a problem text; Damaged does not, and leaves the database open for the caller
// to close.
HistoryStore::Opened HistoryStore::openAndCheck(const std::string& path, std::string& problem)
{
    int result = database_.open(path, SqliteDatabase::Access::ReadWriteCreate);
    if (result != SQLITE_OK) {
        problem = "cannot open " + path + ": " + sqlite3_errstr(result);
        database_.close();
        return Opened::Failed;
    }
    // Set before the first read, so that a short lock held by another connection is waited out for
    // up to 2 seconds.
    database_.setBusyTimeout(2000);
    const std::string check = singleText(database_, "PRAGMA quick_check", result);
    // Damage can show as an error code or as a row: quick_check answers "ok" for a sound file and
    // describes what it found otherwise.
    if (isDamage(result) || (result == SQLITE_ROW && check != "ok"))
        return Opened::Damaged;
    // What remains, such as a busy database, says nothing against the contents, so the file must
    // stay where it is.
    if (result != SQLITE_ROW) {
        problem = "cannot read " + path + ": " + database_.lastError();
        return Opened::Failed;
    }
    return Opened::Sound;
}

bool HistoryStore::openForWriting(const std::string& path, std::int64_t now, std::string& problem,
                                  std::string& notice)
{
    close();
    // Taken before the file is created, checked or moved, so two writers that both use this lock
    // cannot do so at the same time.
    if (!lock_.acquire(path + ".lock", problem))
        return false;
    createPrivateFile(path); // a failure shows in the open that follows
    Opened opened = openAndCheck(path, problem);
    if (opened == Opened::Damaged) {
        // The rename needs the file closed: on Windows an open handle would block it.
        database_.close();
        const std::string aside = moveAside(path, now);
        if (aside.empty()) {
            problem = path + " is damaged and cannot be moved aside";
            close();
            return false;
        }
        // Set as soon as the move is done, so the caller learns where the old file went even if a
        // later step fails.
        notice = path + " was damaged; it was moved to " + aside + " and a new history begins";
        createPrivateFile(path);
        opened = openAndCheck(path, problem);
    }
    // createOrMigrate runs only on a sound file. If the new file is found damaged as well, there
    // is no second move.
    if (opened != Opened::Sound || !createOrMigrate(problem)) {
        if (opened == Opened::Damaged)
            problem = path + " is damaged";
        close();
        return false;
    }
    // Only now, since the switch rewrites the header of a file that might have been refused above.
    int result = 0;
    if (singleText(database_, "PRAGMA journal_mode = WAL", result) != "wal") {
        problem = "cannot use " + path + ": " + database_.lastError();
        close();
        return false;
    }
    // Committed minutes survive a killed process in the WAL; a power cut may lose the last ones, never
    // the file. The WAL stays after the writer closes, so read-only readers can always open the file.
    database_.execute("PRAGMA synchronous = NORMAL");
    // A minute touches a few pages per level; the default 2 MB cache would only add to the resident size.
    database_.execute("PRAGMA cache_size = -512");
    // The WAL is kept (see above), but cut back to 1 MB after each checkpoint rather than left at its peak.
    database_.execute("PRAGMA journal_size_limit = 1048576");
    int persist = 1;
    sqlite3_file_control(database_.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    return true;
}

// Takes no lock file and changes nothing, so it can run beside a writer. It cannot migrate either,
// and therefore refuses every version but the current one, older ones included.
bool HistoryStore::openForReading(const std::string& path, int busyMilliseconds, std::string& problem)
{
    close();
    std::error_code error;
    // Tested first, so that a missing history gets a message of its own instead of SQLite's
    // general one.
    if (!std::filesystem::exists(path, error)) {
        problem = "no history at " + path;
        return false;
    }
    const int result = database_.open(path, SqliteDatabase::Access::ReadOnly);
    if (result != SQLITE_OK) {
        problem = "cannot open " + path + ": " + sqlite3_errstr(result);
        close();
        return false;
    }
    database_.setBusyTimeout(busyMilliseconds);
    const int version = schemaVersion();
    if (version != kSchemaVersion) {
        problem = version < 0 ? "cannot read " + path + ": " + database_.lastError()
                              : path + " has history version " + std::to_string(version) +
                                    ", this nivo reads " + std::to_string(kSchemaVersion);
        close();
        return false;
    }
    return true;
}

// Needs neither lock nor check. The database lives only as long as its connection, so closing it
// drops the contents.
bool HistoryStore::openInMemory(std::string& problem)
{
    close();
    if (database_.open(":memory:", SqliteDatabase::Access::ReadWriteCreate) != SQLITE_OK) {
        problem = "cannot open a database in memory";
        return false;
    }
    return createOrMigrate(problem);
}

// SQLite reports 0 for a database whose version was never set, which includes a new empty file. -1
// stands for a failed read.
int HistoryStore::schemaVersion()
{
    int result = 0;
    const std::string version = singleText(database_, "PRAGMA user_version", result);
    return result == SQLITE_ROW ? std::stoi(version) : -1;
}

bool HistoryStore::createOrMigrate(std::string& problem)
{
    const int version = schemaVersion();
    if (version == kSchemaVersion)
        return true;
    if (version > kSchemaVersion || version < 0) {
        problem = version < 0 ? "cannot read the history: " + database_.lastError()
                              : "the history was written by a newer nivo (version " +
                                    std::to_string(version) + "); it is left as it is";
        return false;
    }
    int result = 0;
    const std::string tables = singleText(database_, "SELECT count(*) FROM sqlite_schema", result);
    // Version 0 alone does not prove a new file, since other programs' databases often have it
    // too. Only one without any schema entries is taken over.
    if (version == 0 && tables != "0") {
        problem = "the file holds something other than a nivo history; it is left as it is";
        return false;
    }
    // Version 0 is created directly at 3, version 1 runs both migrations in order, and version 2
    // only the second. One transaction covers it all, including the version number, so a failure
    // leaves the file at its old version.
    Transaction transaction(database_);
    bool changed = transaction.began();
    if (version == 0)
        changed = changed && database_.execute(kCreateSchema) == SQLITE_OK;
    if (version == 1)
        changed = changed && database_.execute(kMigrateFrom1) == SQLITE_OK;
    if (version >= 1)
        changed = changed && database_.execute(kMigrateFrom2) == SQLITE_OK;
    if (!changed || !transaction.commit()) {
        // lastError is read before the return, because the rollback in the destructor of
        // `transaction` may replace the message.
        problem = "cannot " + std::string(version == 0 ? "create" : "update") +
                  " the history: " + database_.lastError();
        return false;
    }
    return true;
}

// Adds to what the periods already hold. A minute of 19:05 on 16 December goes to the rows of
// 19:05, of 19:00, of 16 December and of 1 December, so a coarser level never has to be summed
// from a finer one. An empty batch still deletes expired rows.
bool HistoryStore::record(std::int64_t minute, const std::vector<TrafficBytes>& bytes, std::int64_t now,
                          std::string& problem)
{
    // Declared before the statements, so they are destroyed first and a rollback comes last.
    Transaction transaction(database_);
    // The update changes nothing, but it is needed: with DO NOTHING, RETURNING would give no row
    // for a pair that already exists.
    SqliteStatement series =
        database_.prepare("INSERT INTO series(adapter, item) VALUES(?1, ?2) "
                          "ON CONFLICT(adapter, item) DO UPDATE SET item = excluded.item RETURNING id");
    SqliteStatement add = database_.prepare(
        "INSERT INTO traffic(level, period, series, receive, transmit) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(level, period, series) DO UPDATE SET receive = receive + excluded.receive, "
        "transmit = transmit + excluded.transmit");
    bool written = transaction.began() && series.isValid() && add.isValid();
    for (const TrafficBytes& entry : bytes) {
        if (!written)
            break;
        // Without growth neither a traffic row nor a series is made.
        if (entry.receive == 0 && entry.transmit == 0)
            continue;
        series.bind(1, entry.adapter).bind(2, entry.item);
        written = series.step() == SQLITE_ROW;
        // A column belongs to the current row, so the id is read before the next step, which runs
        // the statement to its end.
        const std::int64_t id = series.integer(0);
        written = written && series.step() == SQLITE_DONE;
        series.reset();
        for (int level = 0; written && level < kHistoryLevels; ++level) {
            // The number of the level is stored in the file, so changing the values of
            // HistoryLevel would change the meaning of existing rows.
            add.bind(1, level)
                .bind(2, periodStart(static_cast<HistoryLevel>(level), minute))
                .bind(3, id)
                .bind(4, static_cast<std::int64_t>(entry.receive))
                .bind(5, static_cast<std::int64_t>(entry.transmit));
            written = add.step() == SQLITE_DONE;
            // A statement takes new bindings only after a reset.
            add.reset();
        }
    }
    // Expired rows go in the same transaction, so if deleting them fails, the new bytes are not
    // kept either and the caller can offer them again.
    if (!written || !deleteExpired(now) || !transaction.commit()) {
        problem = "cannot write the history: " + database_.lastError();
        return false;
    }
    return true;
}

bool HistoryStore::deleteExpired(std::int64_t now)
{
    // Indexed by level, so the order has to follow HistoryLevel. A retention of 0 keeps that level
    // for good.
    const std::int64_t kept[kHistoryLevels] = {retention_.minutes, retention_.hours, retention_.days,
                                               retention_.months};
    SqliteStatement drop = database_.prepare("DELETE FROM traffic WHERE level = ?1 AND period < ?2");
    if (!drop.isValid())
        return false;
    for (int level = 0; level < kHistoryLevels; ++level) {
        if (kept[level] == 0)
            continue;
        // Rounding the limit down keeps a period that is only partly expired: with 7200 seconds
        // for hours at 19:30, the limit is 17:30, so the row of 17:00 stays and that of 16:00
        // goes.
        drop.bind(1, level).bind(2, periodStart(static_cast<HistoryLevel>(level), now - kept[level]));
        const int result = drop.step();
        drop.reset();
        if (result != SQLITE_DONE)
            return false;
    }
    return true;
}

// The range includes `from` and excludes `to`, so adjoining queries do not share a period. A
// statement that cannot be prepared gives an empty result, just as a range without rows does.
std::vector<HistoryRow> HistoryStore::select(const HistoryQuery& query, Series series)
{
    // ?6: null for every row, 1 for the adapters' own totals (empty item), 0 for the items.
    constexpr const char* kSql =
        "SELECT t.period, s.adapter, s.item, t.receive, t.transmit FROM traffic t "
        "JOIN series s ON s.id = t.series WHERE t.level = ?1 AND t.period >= ?2 AND t.period < ?3 "
        "AND (?4 IS NULL OR s.adapter = ?4) AND (?5 IS NULL OR s.item = ?5) "
        "AND (?6 IS NULL OR (s.item = '') = ?6) ORDER BY t.period, s.adapter, s.item";
    std::vector<HistoryRow> rows;
    SqliteStatement statement = database_.prepare(kSql);
    if (!statement.isValid())
        return rows;
    statement.bind(1, static_cast<std::int64_t>(query.level)).bind(2, query.from).bind(3, query.to);
    // A parameter left unbound is NULL, which switches its condition off.
    if (query.adapter)
        statement.bind(4, *query.adapter);
    // An item that is set but empty is not the same as none: it selects the adapters' own totals.
    if (query.item)
        statement.bind(5, *query.item);
    // In SQL the comparison s.item = '' yields 1 or 0, which is what ?6 is compared with.
    if (series != Series::All)
        statement.bind(6, std::int64_t{series == Series::AdapterTotals ? 1 : 0});
    while (statement.step() == SQLITE_ROW) {
        HistoryRow row;
        row.period = statement.integer(0);
        row.adapter = statement.text(1);
        row.item = statement.text(2);
        // SQLite integers are signed; this undoes the cast made in record.
        row.receive = static_cast<std::uint64_t>(statement.integer(3));
        row.transmit = static_cast<std::uint64_t>(statement.integer(4));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Holds the adapters' own totals beside their items, so a sum over all rows would count traffic
// twice.
std::vector<HistoryRow> HistoryStore::rows(const HistoryQuery& query)
{
    return select(query, Series::All);
}

std::vector<HistoryRow> HistoryStore::items(const HistoryQuery& query)
{
    return select(query, Series::Items);
}

std::vector<HistoryRow> HistoryStore::adapters(const HistoryQuery& query)
{
    return select(query, Series::AdapterTotals);
}

std::string HistoryStore::integrityCheck()
{
    int result = 0;
    // Only the first row is read: "ok", or the first of the problems found. Unlike quick_check,
    // this also compares the indexes with their tables.
    const std::string check = singleText(database_, "PRAGMA integrity_check", result);
    return result == SQLITE_ROW ? check : database_.lastError();
}

} // namespace nivo
