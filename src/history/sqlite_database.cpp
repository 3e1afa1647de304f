/*
 * Wraps SQLite's two handles so that each has one owner that frees it. open() gives a connection,
 * prepare() compiles a statement on it, and the statement is then bound, stepped and read row by
 * row. Failures come back as result codes or as an empty statement.
 */
#include "history/sqlite_database.h"

#include <sqlite3.h>

#include <utility>

namespace nivo {

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    // Without this test a self-move would close the very handle it is about to take over.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

int SqliteDatabase::open(const std::string& path, Access access)
{
    close();
    const int flags =
        access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // SQLite usually hands out a handle even when opening fails; it is kept, so lastError() can
    // read the reason and the next close() frees it. NOMUTEX leaves out SQLite's own locking, so
    // two threads must not use one connection at the same time.
    const int result = sqlite3_open_v2(path.c_str(), &handle_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result == SQLITE_OK)
        sqlite3_extended_result_codes(handle_, 1);
    return result;
}

void SqliteDatabase::close()
{
    // Statements are owned by their holders and finalized before the database goes.
    if (handle_)
        sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

int SqliteDatabase::execute(const char* sql)
{
    if (!handle_)
        return SQLITE_MISUSE;
    return sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in the text is compiled; the rest is ignored.
    if (!handle_ || sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement,
                                       nullptr) != SQLITE_OK)
        return {};
    return SqliteStatement(statement);
}

void SqliteDatabase::setBusyTimeout(int milliseconds)
{
    if (handle_)
        sqlite3_busy_timeout(handle_, milliseconds);
}

std::string SqliteDatabase::lastError() const
{
    return handle_ ? sqlite3_errmsg(handle_) : "not open";
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(handle_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(handle_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text)
{
    // TRANSIENT makes SQLite copy the text at once, so the view may end before step().
    sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(handle_, index);
    return *this;
}

int SqliteStatement::step()
{
    return handle_ ? sqlite3_step(handle_) : SQLITE_MISUSE;
}

void SqliteStatement::reset()
{
    sqlite3_reset(handle_);
    // A reset alone keeps the old values; after this, a parameter left unbound is NULL.
    sqlite3_clear_bindings(handle_);
}

std::int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(handle_, column);
}

std::string SqliteStatement::text(int column) const
{
    // The text is fetched before its size, as the conversion to text can change the byte count.
    // NULL becomes an empty string.
    const auto* bytes = sqlite3_column_text(handle_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)))
                 : std::string();
}

} // namespace nivo
