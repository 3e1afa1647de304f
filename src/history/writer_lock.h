#pragma once
// WriterLock: one writer per history file. An advisory lock on "<database>.lock", held while the
// object lives and dropped by the system when the process ends, however it ends.
#include <string>

namespace nivo {

class WriterLock {
public:
    WriterLock() = default;
    ~WriterLock() { release(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // False with the reason when the file cannot be made or another process holds the lock.
    bool acquire(const std::string& path, std::string& problem);
    void release();

private:
    int fd_ = -1;
};

// Makes an empty file that only its owner may read, unless the file exists: the history names the
// programs of the user. SQLite gives its journal files the permissions of the database file.
bool createPrivateFile(const std::string& path);

} // namespace nivo
