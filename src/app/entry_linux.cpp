// nivo: the traffic engine on this machine with its panel served to a browser on loopback. The first
// line of output is the panel's address with this run's token; the program runs until SIGINT,
// SIGTERM or SIGHUP. See web/nivo_options.h for the command line.
#include "app/engine_monitoring.h"
#include "app/linux_engine_services.h"
#include "app/nivo_startup_linux.h"
#include "app/web_browser.h"
#include "capture/external_address_lookup.h"
#include "panel/page_templates.h"
#include "panel/panel_resources.h"
#include "settings/settings_store.h"
#include "web/history_command.h"
#include "web/history_pages.h"
#include "web/history_service.h"
#include "web/nivo_options.h"
#include "web/owner_source_metric.h"
#include "web/token_file.h"
#include "web/web_panel.h"
#include "web/web_server.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

namespace nivo {

namespace {

// The panel's notices; every warning also goes to standard error, with what the capture needs.
class ConsolePanelRelay final : public PanelRelay<WebPanel> {
public:
    void showWarning(const char* text) override
    {
        std::string message = text;
        if (message == CaptureManager::kMessageNoRights)
            message += " (nivo: capturing needs root or the CAP_NET_RAW capability)";
        PanelRelay<WebPanel>::showWarning(message.c_str());
        std::fprintf(stderr, "nivo: %s\n", message.c_str());
    }
};

std::string configFolder(const NivoOptions& options)
{
    if (!options.configDir.empty())
        return options.configDir;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/nivo";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/nivo";
}

bool readToken(const NivoOptions& options, std::string& token, std::string& error)
{
    if (!options.tokenFile.empty())
        return readTokenFile(options.tokenFile, token, error);
    token = randomToken();
    error = "no random bytes for a token";
    return !token.empty();
}

// The signals that stop nivo the orderly way; every thread leaves them to main's sigwait.
sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Says on stderr which source names the owners of ports, and why not the kernel's if it is not.
bool startOwners(const NivoOptions& options, LinuxPortOwners& owners)
{
    OwnerSourceChoice choice = OwnerSourceChoice::Auto;
    parseOwnerSource(options.ownerSource, choice);
    std::string line;
    const bool started = owners.start(choice, line);
    std::fprintf(stderr, "%s\n", line.c_str());
    publishOwnerSource(owners.kernelEvents());
    return started;
}

int run(const NivoOptions& options)
{
    std::string token;
    std::string error;
    if (!readToken(options, token, error)) {
        std::fprintf(stderr, "nivo: %s\n", error.c_str());
        return 1;
    }
    if (!options.newTokenFile.empty()) {
        if (const std::string problem = writeTokenFile(options.newTokenFile, token); !problem.empty()) {
            std::fprintf(stderr, "nivo: cannot write the token to %s: %s\n", options.newTokenFile.c_str(),
                         problem.c_str());
            return 1;
        }
    }
    const std::string folder = configFolder(options);
    if (const std::string problem = settingsFolderProblem(folder); !problem.empty()) {
        std::fprintf(stderr, "nivo: settings cannot be kept in %s (%s): this run's changes will be lost\n",
                     folder.c_str(), problem.c_str());
    }
    SettingsStore settings;
    settings.open(SettingsMode::IniFile, kSettingsKeyPath, (folder + "/nivo").c_str());
    auto flags = static_cast<std::uint32_t>(settings.getInt("Flags", 0));
    if (options.processNames)
        flags = *options.processNames ? flags & ~option_flag::kNoProcessNames
                                      : flags | option_flag::kNoProcessNames;

    LinuxEngineServices system;
    if (!startOwners(options, system.owners))
        return 1;
    LinuxAddressWatcher watcher;
    ConsolePanelRelay relay;
    // The Internet address option asks the IP-echo services the settings or the build name (none by default).
    IpEchoAddressLookup lookup(configuredIpEchoHosts(&settings));
    EngineMonitoring engine(system.services(&relay, &relay), settings, &watcher, &lookup);
    const EmbeddedPanelResources builtIn;
    const FolderPanelResources folderFiles(options.resourcesDir);
    const PanelResources& files =
        options.resourcesDir.empty() ? static_cast<const PanelResources&>(builtIn) : folderFiles;
    PanelFilePageTemplates templates(files);
    WebPanel panel(engine.model(), engine, templates, &settings, flags, "?token=" + token);
    relay.setPanel(&panel);

    WebServer server(panel, token, picturesIn(files));
    ListenAddress listen = options.listen;
    // A fixed token never moves: a program holding the port would collect it from the user's bookmark.
    const bool fixedToken = !options.tokenFile.empty();
    if (!server.bind(listen, !options.listenGiven && !fixedToken, &error)) {
        std::fprintf(stderr, "nivo: cannot listen on %s: %s%s\n", listen.authority().c_str(), error.c_str(),
                     fixedToken ? " (with --token-file nivo keeps its port)" : "");
        return 1;
    }
    const std::string url = listen.origin() + "/?token=" + token;
    std::printf("Nivo: %s\n", url.c_str());
    std::fflush(stdout);
    if (!listen.isLoopback()) {
        std::fprintf(stderr,
                     "nivo: WARNING: the panel listens on %s, which is not a loopback address.\n"
                     "nivo: WARNING: every machine that reaches it and learns the token sees and "
                     "changes this panel, over plain HTTP.\n",
                     listen.authority().c_str());
    }

    HistoryService history(options.configDir, panel.totals());
    addHistoryRoutes(server.routes(), history.source(), token);

    engine.applyFlags(flags);
    if (!engine.model().start()) {
        std::fprintf(stderr, "nivo: cannot start the sampler\n");
        return 1;
    }
    engine.startCapture();
    engine.createMeters();
    engine.refreshAddresses();
    engine.manager().expandAdapters(options.expand);
    for (const std::string& name : options.expand) {
        if (name != "all" && adapterPositions(engine.model(), {name}).empty())
            std::fprintf(stderr,
                         "nivo: --expand %s: there is no interface of that name now; it will be expanded if "
                         "it appears\n",
                         name.c_str());
    }
    panel.start();
    if (!server.start()) {
        std::fprintf(stderr, "nivo: cannot serve on %s\n", listen.authority().c_str());
        return 1;
    }
    history.start();
    // Start-up parsed megabytes (the kernel's type information for the owner source): hand the freed
    // heap back rather than keep it resident for the life of the program.
    malloc_trim(0);

    BrowserLauncher browser;
    if (options.openBrowser)
        browser.open(url);

    const sigset_t signals = stopSignals();
    int received = 0;
    sigwait(&signals, &received);

    server.stop();
    panel.stop();
    relay.setPanel(nullptr);
    engine.collapseAll();
    engine.stopCapture();
    engine.stopModel();
    history.stop();
    // "Flags" is saved when the configuration page changes it; a --process-names of this run is not.
    return 0;
}

} // namespace

} // namespace nivo

int main(int argc, char** argv)
{
    // Every thread made from here on leaves the stop signals to main's sigwait.
    const sigset_t signals = nivo::stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a page that goes away mid-write is an error result, not a signal

    if (argc > 1 && std::string(argv[1]) == "history")
        return nivo::runHistoryCommand(std::vector<std::string>(argv + 2, argv + argc), stdout, stderr);
    nivo::NivoOptions options;
    std::string error;
    if (!nivo::parseNivoOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "nivo: %s\n%s", error.c_str(), nivo::kNivoUsage);
        return 2;
    }
    if (options.showHelp) {
        std::fputs(nivo::kNivoUsage, stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("nivo %s (%s)\n", NIVO_VERSION_TEXT, NIVO_VERSION);
        return 0;
    }
    return nivo::run(options);
}
