#pragma once
// Owner processes of local ports and process names, from /proc (Linux).
#include <cstdint>
#include <string>

namespace nivo {

// The process owning local `port` (first row of the TCP or UDP table): its id, 0 for a row that no
// process holds any more (a closing connection), -1 when no row has the port, -2 when the table cannot
// be read.
std::int64_t procPortOwner(std::uint16_t port, bool isTcp);

// The process's name from /proc/<pid>/comm, else the base name of its executable; empty when the
// process is gone.
std::string procImageName(std::int64_t pid);

}  // namespace nivo
