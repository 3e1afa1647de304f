#pragma once
// SqliteDatabase and SqliteStatement: the sqlite3 and sqlite3_stmt handles, each closed by its owner.
// Every failure is a result; the database keeps the text of the last one.
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace nivo {

class SqliteStatement;

class SqliteDatabase {
public:
    enum class Access { ReadOnly, ReadWriteCreate };

    SqliteDatabase() = default;
    ~SqliteDatabase() { close(); }
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // ":memory:" opens a private database in memory. The result code of sqlite (0 is success).
    int open(const std::string& path, Access access);
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    // Runs statements without results; the result code.
    int execute(const char* sql);
    // A prepared statement; an empty one (see SqliteStatement::isValid) when the text does not compile.
    SqliteStatement prepare(std::string_view sql);
    void setBusyTimeout(int milliseconds);

    // The text of the last failure, for the user.
    std::string lastError() const;
    sqlite3* handle() { return handle_; }

private:
    sqlite3* handle_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* handle) : handle_(handle) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return handle_ != nullptr; }

    // Parameters count from 1, as sqlite's do.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindNull(int index);

    // SQLITE_ROW (100) while rows come, SQLITE_DONE (101) at the end, else the failure.
    int step();
    // After the last step: ready to bind and run again.
    void reset();

    // Columns count from 0.
    std::int64_t integer(int column) const;
    std::string text(int column) const;

private:
    sqlite3_stmt* handle_ = nullptr;
};

} // namespace nivo
