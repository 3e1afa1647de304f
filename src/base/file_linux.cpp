/*
 * Implements File and the file system helpers with POSIX calls. open sets the descriptor and the
 * mode; read, write, seek and map work on that descriptor, and map also takes its page protection
 * from the mode. Whatever moves to another file or position empties the line buffer, so readLine
 * never returns stale bytes. close releases the view and the descriptor, and runs before every
 * open and on destruction.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace nivo {

// A descriptor of -1 means no file, and a null view means nothing is mapped. viewSize is kept
// because munmap needs the length.
struct File::Native {
    int fd = -1;
    void* view = nullptr;
    std::size_t viewSize = 0;
};

File::File() : native_(std::make_unique<Native>()) {}

File::~File()
{
    close();
}

int File::open(const char* name, FileMode mode, std::uint32_t /*attributes*/, unsigned /*sharing*/)
{
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case FileMode::Read:
        flags |= O_RDONLY;
        break;
    case FileMode::WriteCreate:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case FileMode::WriteExisting:
        flags |= O_WRONLY;
        break;
    case FileMode::WriteAlways:
        flags |= O_WRONLY | O_CREAT;
        break;
    case FileMode::ReadWriteAlways:
        flags |= O_RDWR | O_CREAT;
        break;
    case FileMode::ReadWriteExisting:
        flags |= O_RDWR;
        break;
    }
    // The permission bits count only when O_CREAT makes a new file, and the process's umask
    // reduces them.
    native_->fd = ::open(name, flags, 0644);
    if (native_->fd < 0)
        return 0;
    struct stat info {};
    // Opening a directory for reading succeeds on Linux, so it is turned away here and the object
    // ends up closed.
    if (fstat(native_->fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close();
        return 0;
    }
    mode_ = mode;
    fill_ = position_ = 0;
    return 1;
}

void File::close()
{
    // A mapping outlives its descriptor, so it has to be released separately.
    if (native_->view)
        munmap(native_->view, native_->viewSize);
    native_->view = nullptr;
    if (native_->fd >= 0)
        ::close(native_->fd);
    native_->fd = -1;
    fill_ = position_ = 0;
}

bool File::isOpen() const
{
    return native_->fd >= 0;
}

std::int64_t File::read(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::read(native_->fd, buffer, count);
        // A signal can interrupt the call before any data arrives; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

int File::write(const void* data, std::size_t count)
{
    const auto* bytes = static_cast<const char*>(data);
    // One call may write less than asked, so the loop advances by what was done. With full writes,
    // 2,500,000 bytes go out as 1,048,576, 1,048,576 and 402,848. A count of 0 succeeds at once.
    while (count > 0) {
        const ssize_t done = ::write(native_->fd, bytes, count < kWritePiece ? count : kWritePiece);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return 0;
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return 1;
}

std::int64_t File::size() const
{
    struct stat info {};
    return fstat(native_->fd, &info) == 0 ? info.st_size : -1;
}

int File::seek(std::int64_t distance, SeekOrigin origin)
{
    // The buffered bytes belong to the old position.
    fill_ = position_ = 0;
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    return lseek(native_->fd, distance, whence) >= 0 ? 1 : 0;
}

int File::truncate()
{
    // A seek by 0 only reports the position; the file is cut or extended to there.
    const off_t here = lseek(native_->fd, 0, SEEK_CUR);
    return here >= 0 && ftruncate(native_->fd, here) == 0 ? 1 : 0;
}

void* File::map(std::uint64_t offset, std::size_t size)
{
    // Only one view exists at a time, so a pointer from an earlier call becomes invalid here, even
    // if the new mapping fails.
    if (native_->view)
        munmap(native_->view, native_->viewSize);
    native_->view = nullptr;
    // Size 0 means the rest of the file: 10,000 bytes with offset 4096 map 5904. An empty file, or
    // an offset at or past the end, gives null. mmap itself needs an offset on a page boundary.
    if (size == 0) {
        const std::int64_t total = this->size();
        if (total <= 0 || static_cast<std::uint64_t>(total) <= offset)
            return nullptr;
        size = static_cast<std::size_t>(static_cast<std::uint64_t>(total) - offset);
    }
    const bool readOnly = mode_ == FileMode::Read;
    // MAP_SHARED carries changes in the view through to the file.
    void* view = mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, native_->fd,
                      static_cast<off_t>(offset));
    if (view == MAP_FAILED)
        return nullptr;
    native_->view = view;
    native_->viewSize = size;
    return view;
}

bool fileExists(const char* name)
{
    // Like opening an existing file on Windows: a directory does not count.
    struct stat info {};
    return stat(name, &info) == 0 && !S_ISDIR(info.st_mode);
}

// Unlinking needs only the folder's write permission, so the file's mode is left alone: changing it
// would go through a symbolic link to the link's target.
int deleteFile(const char* name)
{
    return unlink(name) == 0 ? 1 : 0;
}

bool createDirectory(const char* name)
{
    if (mkdir(name, 0755) == 0)
        return true;
    struct stat status {};
    // mkdir also fails when the name exists; stat follows links, so a link to a directory counts.
    return stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

bool removeDirectoryTree(const char* name)
{
    std::error_code ignored;
    std::filesystem::remove_all(name, ignored); // removes symbolic links, never follows them
    struct stat status {};
    // lstat looks at the name itself, so a leftover dangling link still counts as present.
    return lstat(name, &status) != 0;
}

} // namespace nivo
