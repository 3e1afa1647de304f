#pragma once
// The command line of the Linux program `nivo` (kNivoUsage).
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
    std::string resourcesDir;         // templates and pictures from this folder instead of the built-in ones
    std::string newTokenFile;         // this run's token is written there for the service's administrators
    std::string ownerSource = "auto"; // who owns a port: auto, kernel (BPF) or proc (/proc tables)
    bool showHelp = false;            // print the usage, exit 0
    bool showVersion = false;         // print the version, exit 0
};

inline constexpr const char* kNivoUsage =
    "usage: nivo [--listen ADDR:PORT] [--token-file F | --new-token-file F] [--expand IF|all]...\n"
    "            [--process-names on|off] [--no-browser] [--config DIR] [--resources DIR]\n"
    "            [--owner-source auto|kernel|proc]\n"
    "       nivo --help | --version\n"
    "exit codes: 0 stopped by a signal (or --help, --version), 1 could not start, 2 bad command line\n";

// False with `error` set when an option is unknown, lacks its value or has a wrong one.
bool parseNivoOptions(const std::vector<std::string>& arguments, NivoOptions& options, std::string& error);

} // namespace nivo
