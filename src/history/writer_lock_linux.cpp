/*
 * Takes the writer's lock with flock on an open file and holds it by keeping the descriptor; the
 * lock file itself stays on disk after the release.
 */
#include "history/writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nivo {

bool WriterLock::acquire(const std::string& path, std::string& problem)
{
    release();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a held lock fail at once, with no wait for the other writer.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as close() may change errno.
        const int error = errno;
        ::close(fd);
        problem = error == EWOULDBLOCK ? "another nivo writes this history (" + path + " is locked)"
                                       : "cannot lock " + path + ": " + std::strerror(error);
        return false;
    }
    fd_ = fd;
    return true;
}

void WriterLock::release()
{
    if (fd_ >= 0)
        ::close(fd_); // closing drops the lock
    fd_ = -1;
}

bool createPrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace nivo
