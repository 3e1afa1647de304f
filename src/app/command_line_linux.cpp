#include "app/command_line.h"

#include "base/file.h"

#include <string>

namespace nivo {

// Rebuilds a Windows-style command line from /proc/self/cmdline: arguments joined by spaces, those
// holding a space quoted.
String processCommandLine()
{
    std::string raw;
    if (!readWholeFile("/proc/self/cmdline", raw))
        return {};
    String line;
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = raw.find('\0', start);
        const std::string argument = raw.substr(start, end - start);
        if (!line.empty())
            line.appendChar(' ');
        const bool quote = argument.find(' ') != std::string::npos;
        if (quote)
            line.appendChar('"');
        line.append(argument);
        if (quote)
            line.appendChar('"');
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return line;
}

} // namespace nivo
