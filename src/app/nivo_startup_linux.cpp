#include "app/nivo_startup_linux.h"

#include "base/file_descriptor_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace nivo {

namespace {

std::string systemReason(int error)
{
    return std::strerror(error);
}

} // namespace

std::string settingsFolderProblem(const std::string& folder)
{
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        return made.message();
    const std::string file = folder + "/nivo.ini";
    const bool existed = ::access(file.c_str(), F_OK) == 0;
    FileDescriptor probe(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (probe.get() < 0)
        return systemReason(errno);
    probe.close();
    if (!existed)
        ::unlink(file.c_str()); // the store writes it when there is something to keep
    return {};
}

std::string writeTokenFile(const std::string& path, const std::string& token)
{
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str()); // left over from a run that stopped half-way
    FileDescriptor file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return systemReason(errno);
    const std::string line = token + "\n";
    // Group-readable whatever the umask: the administrators' group reads it, nobody else.
    if (::fchmod(file.get(), 0640) != 0 ||
        ::write(file.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        file.close() != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return systemReason(error);
    }
    return {};
}

} // namespace nivo
