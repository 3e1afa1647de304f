#pragma once
// File: a system file with a buffered line reader and an optional mapped view.
#include "base/string.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nivo {

enum class FileMode {
    Read = 0,              // read, open existing
    WriteCreate = 1,       // write, create always
    WriteExisting = 2,     // write, open existing
    WriteAlways = 3,       // write, open always
    ReadWriteAlways = 4,   // read and write, open always
    ReadWriteExisting = 5, // read and write, open existing
};

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// The separator this platform's paths are joined with.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline constexpr unsigned kShareRead = 1;
inline constexpr unsigned kShareWrite = 2;

class File {
public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kWritePiece = 1048576;

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int open(const char* name, FileMode mode, std::uint32_t attributes = 0,
             unsigned sharing = kShareRead | kShareWrite);
    void close(); // unmaps, closes the mapping and the file
    bool isOpen() const;

    // Reads a line through the buffer. A line ends at a line feed outside quotes (`quote` toggles
    // "inside"; 0 means none); carriage returns outside quotes are dropped. False at the end of the
    // file when nothing was read.
    [[nodiscard]] bool readLine(String& line, char quote = 0);

    std::int64_t read(void* buffer, std::size_t count); // bytes read, -1 on failure
    int write(const void* data, std::size_t count);     // 1 when everything was written
    std::int64_t size() const;                          // -1 on failure
    int seek(std::int64_t distance, SeekOrigin origin);
    int truncate();
    // Maps `size` bytes from `offset` (0 and 0: the whole file); read-only for the read mode.
    void* map(std::uint64_t offset = 0, std::size_t size = 0);

private:
    bool fillBuffer();

    struct Native;
    std::unique_ptr<Native> native_;
    FileMode mode_ = FileMode::Read;
    char buffer_[kBufferSize];
    std::size_t fill_ = 0;
    std::size_t position_ = 0;
};

bool fileExists(const char* name);
int deleteFile(const char* name); // clears read-only and other attributes first
// True when the directory exists afterwards (made now or before).
bool createDirectory(const char* name);
// Removes a directory with everything in it. Links and junctions inside are removed themselves, never
// followed. True when the directory is gone afterwards.
bool removeDirectoryTree(const char* name);

// Reads a whole file; false when it cannot be opened or read.
bool readWholeFile(const char* name, std::string& contents);

} // namespace nivo
