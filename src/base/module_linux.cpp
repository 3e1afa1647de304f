/*
 * Finds the executable's path through /proc/self/exe.
 */
#include "base/module.h"

#include <unistd.h>

namespace nivo {

String modulePath(void* module)
{
    String path;
    if (module)
        return path;
    char buffer[261];
    // readlink cuts without an error, so a completely filled buffer counts as too long.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer)
        path.assign(buffer, static_cast<std::size_t>(length));
    return path;
}

} // namespace nivo
