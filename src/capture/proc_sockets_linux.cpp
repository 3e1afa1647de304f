#include "capture/proc_sockets.h"

#include "base/file.h"
#include "capture/proc_net_table.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace nivo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool isNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// Adds the sockets among the process's descriptors to `holders`.
void addHeldSockets(const char* pidText, std::unordered_map<std::uint64_t, std::int64_t>& holders)
{
    const std::string pid = pidText;
    const std::string fdPath = "/proc/" + pid + "/fd";
    const Dir fds(opendir(fdPath.c_str()));
    if (!fds)
        return; // gone, or not ours to read
    const std::int64_t process = std::strtoll(pidText, nullptr, 10);
    while (const dirent* entry = readdir(fds.get())) {
        char target[64];
        const std::string link = fdPath + "/" + entry->d_name;
        const ssize_t size = readlink(link.c_str(), target, sizeof target);
        if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target)
            continue;
        const auto found = socketInodeOfLink(std::string_view(target, static_cast<std::size_t>(size)));
        if (found)
            holders.emplace(*found, process); // a shared socket stays with the first process read
    }
}

class RealProcSockets final : public ProcSocketSource {
public:
    bool readTable(bool isTcp, bool ipv6, std::string& table) override
    {
        const char* path =
            isTcp ? (ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp") : (ipv6 ? "/proc/net/udp6" : "/proc/net/udp");
        return readWholeFile(path, table);
    }

    void collectHolders(std::unordered_map<std::uint64_t, std::int64_t>& holders) override
    {
        const Dir proc(opendir("/proc"));
        if (!proc)
            return;
        while (const dirent* entry = readdir(proc.get())) {
            if (isNumber(entry->d_name))
                addHeldSockets(entry->d_name, holders);
        }
    }
};

} // namespace

ProcSocketSource& procSocketSource()
{
    static RealProcSockets source;
    return source;
}

std::string procImageName(std::int64_t pid)
{
    if (pid <= 0)
        return {};
    const std::string base = "/proc/" + std::to_string(pid);
    std::string name;
    if (readWholeFile((base + "/comm").c_str(), name)) {
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        if (!name.empty())
            return name;
    }
    char target[4096];
    const ssize_t size = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (size <= 0)
        return {};
    const std::string path(target, static_cast<std::size_t>(size));
    return path.substr(path.rfind('/') + 1);
}

} // namespace nivo
