/*
 * Cuts text at its first '\n', if any, then trims trailing blanks; leading ones stay.
 */
#include "web/token_file.h"

namespace nivo {

std::string firstLine(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return std::string(line);
}

} // namespace nivo
