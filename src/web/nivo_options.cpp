/*
 * Reads the arguments from left to right into NivoOptions, which already holds the defaults. Flags
 * are handled first, then options that consume the following argument, and last a check across
 * options. On failure, options may already hold values from earlier arguments, so the caller
 * should use only the error.
 */
#include "web/nivo_options.h"

namespace nivo {

bool parseNivoOptions(const std::vector<std::string>& arguments, NivoOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--no-browser") {
            options.openBrowser = false;
            continue;
        }
        // Parsing goes on after these, so a bad option later in the line still fails.
        if (name == "--help" || name == "--version") {
            (name == "--help" ? options.showHelp : options.showVersion) = true;
            continue;
        }
        // Each name listed here needs a branch below, because the last else takes whatever remains
        // as --config. Values must be separate arguments: "--config=x" is an unknown option.
        const bool takesValue = name == "--listen" || name == "--token-file" || name == "--expand" ||
                                name == "--process-names" || name == "--config" || name == "--resources" ||
                                name == "--new-token-file" || name == "--owner-source";
        if (!takesValue) {
            error = "unknown option " + name;
            return false;
        }
        // Refusing empty values lets an empty string in the options mean "not given", which the
        // final check relies on.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            error = name + " needs a value";
            return false;
        }
        // Advances i past the value so the loop does not read it as an option. A value that itself
        // starts with dashes is accepted: "--config --help" sets the folder to "--help".
        const std::string& value = arguments[++i];
        if (name == "--listen") {
            if (!parseListenAddress(value, options.listen)) {
                error = "--listen wants ADDRESS:PORT, not " + value;
                return false;
            }
            if (options.listen.isWildcard()) {
                // Requests must name the listen address in their Host header: it has to be one address.
                error = "--listen needs one address, not every address (" + value + ")";
                return false;
            }
            options.listenGiven = true;
        } else if (name == "--token-file") {
            options.tokenFile = value;
        } else if (name == "--expand") {
            // Repeats add up here, while for the other value options the last one wins.
            options.expand.push_back(value);
        } else if (name == "--process-names") {
            if (value != "on" && value != "off") {
                error = "--process-names wants on or off";
                return false;
            }
            options.processNames = value == "on";
        } else if (name == "--resources") {
            options.resourcesDir = value;
        } else if (name == "--new-token-file") {
            options.newTokenFile = value;
        } else if (name == "--owner-source") {
            if (value != "auto" && value != "kernel" && value != "proc") {
                error = "--owner-source wants auto, kernel or proc";
                return false;
            }
            options.ownerSource = value;
        } else {
            options.configDir = value;
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (!options.tokenFile.empty() && !options.newTokenFile.empty()) {
        error = "--token-file reads a token and --new-token-file writes one: give one of them";
        return false;
    }
    return true;
}

} // namespace nivo
