#pragma once
// `nivo history [--by hour|day|month] [--since 30d] [--json] [--config DIR]`: the history's rows in the
// terminal, read from the file while nivo runs or after it ended.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nivo {

inline constexpr const char* kHistoryUsage =
    "usage: nivo history [--by hour|day|month] [--since N(h|d|w)] [--json] [--config DIR]\n";

struct HistoryOptions {
    std::string by = "day";
    std::int64_t sinceSeconds = 0; // 0: the page's range (48 hours, 31 days, 12 months)
    bool json = false;
    std::string configDir;
};

// False with `error` set for an unknown option or a wrong value.
bool parseHistoryOptions(const std::vector<std::string>& arguments, HistoryOptions& options,
                         std::string& error);

// The exit status: 0, 1 when the history cannot be read, 2 for a wrong command line.
int runHistoryCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

} // namespace nivo
