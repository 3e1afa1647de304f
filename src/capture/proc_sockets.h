#pragma once
// Owner processes of local ports and process names, from /proc (Linux).
#include <cstdint>
#include <string>
#include <unordered_map>

namespace nivo {

// What the owner lookup reads: the kernel's socket tables and the processes' descriptors.
class ProcSocketSource {
public:
    virtual ~ProcSocketSource() = default;
    // The text of /proc/net/tcp or /proc/net/udp, or of tcp6/udp6; false when it cannot be read (the
    // IPv6 tables are missing where the kernel has IPv6 switched off).
    virtual bool readTable(bool isTcp, bool ipv6, std::string& table) = 0;
    // Every socket inode a process holds, to that process (one walk of every /proc/<pid>/fd).
    virtual void collectHolders(std::unordered_map<std::uint64_t, std::int64_t>& holders) = 0;
};

// The real /proc of this machine (of the network namespace the program runs in).
ProcSocketSource& procSocketSource();

// The process's name from /proc/<pid>/comm, else the base name of its executable; empty when the
// process is gone.
std::string procImageName(std::int64_t pid);

} // namespace nivo
