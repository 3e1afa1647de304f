/*
 * Opens, examines and reads the file through one descriptor, so the mode checked later belongs to
 * the very file the text came from. System failures travel in errno to one message builder. The
 * mode and the token are judged only after the descriptor is closed, so no return path leaves it
 * open.
 */
#include "web/request_guard.h"
#include "web/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace nivo {

namespace {

constexpr std::size_t kMaxTokenFile = std::size_t{64} * 1024;

} // namespace

bool readTokenFile(const std::string& path, std::string& token, std::string& error)
{
    const auto cannotRead = [&] {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return cannotRead();
    struct stat facts {};
    std::string text;
    bool read = ::fstat(fd, &facts) == 0;
    if (read && S_ISDIR(facts.st_mode)) {
        errno = EISDIR;
        read = false;
    }
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    // The size is tested before each read: 16 full chunks reach 65536 bytes, and the rest of a
    // longer file is ignored.
    while (read && text.size() < kMaxTokenFile && (got = ::read(fd, chunk.data(), chunk.size())) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            read = false;
        else
            text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    // close() may change errno, which cannotRead() still has to report.
    const int readError = errno;
    ::close(fd);
    errno = readError;
    if (!read)
        return cannotRead();
    if (facts.st_mode & S_IROTH) {
        error = path + " can be read by other users; allow its owner (and group) only: chmod o-rwx " + path;
        return false;
    }
    token = firstLine(text);
    if (!isUsableToken(token)) {
        error = "no usable token in " + path +
                " (16 to 256 letters, digits, '-', '_', '.', '~' on its first line)";
        return false;
    }
    return true;
}

} // namespace nivo
