#pragma once
// The command line of the Linux program `nivo`:
//   nivo [--listen ADDR:PORT] [--token-file F] [--expand IF|all]... [--process-names on|off]
//        [--no-browser] [--config DIR] [--owner-source auto|kernel|proc]
#include "web/request_guard.h"

#include <optional>
#include <string>
#include <vector>

namespace nivo {

inline constexpr std::uint16_t kDefaultWebPort = 47080;

struct NivoOptions {
    ListenAddress listen{"127.0.0.1", kDefaultWebPort};
    bool listenGiven = false; // only the default port falls back to a free one
    std::string tokenFile;
    std::vector<std::string> expand;
    std::optional<bool> processNames;
    bool openBrowser = true;
    std::string configDir;
    std::string ownerSource = "auto"; // auto, kernel or proc
};

inline constexpr const char* kNivoUsage =
    "usage: nivo [--listen ADDR:PORT] [--token-file F] [--expand IF|all]... [--process-names on|off]\n"
    "            [--no-browser] [--config DIR] [--owner-source auto|kernel|proc]\n";

// False with `error` set when an option is unknown, lacks its value or has a wrong one.
bool parseNivoOptions(const std::vector<std::string>& arguments, NivoOptions& options, std::string& error);

} // namespace nivo
