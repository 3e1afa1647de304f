// nivo-watch: the traffic model, the capture manager and the meters running live on this machine, as
// the panel would show them, printed once a second. Its main() is also the shortest map of how the
// engine is wired.
//
//   nivo-watch [--expand IF|all]... [--seconds N] [--process-names on|off] [--owner-source auto|kernel|proc]
//
// Every second: each object with the rates of the last completed second and, under an expanded
// adapter, each item with its rates. At the end one line per item of every adapter:
//   TOTAL<TAB>ADAPTER<TAB>NAME<TAB>DOWN_BYTES<TAB>UP_BYTES   (bytes as charged)
// and one line per capture that ran, with libpcap's counts:
//   CAPTURE<TAB>INTERFACE<TAB>RECEIVED<TAB>DROPPED
// Once the adapters asked for are expanded, how long the capture manager's start, the meters, the first
// address refresh and the expanding took: STARTED<TAB>MILLISECONDS
// Capturing needs the right to capture (root); without it the capture manager's message is printed
// and the adapter and meter rates still show.
#include "app/engine_monitoring.h"
#include "app/linux_engine_services.h"
#include "capture/capture_manager.h"
#include "meters/system_meters.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"
#include "model/traffic_totals.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace nivo;

struct Options {
    std::vector<std::string> expand;
    int seconds = 10;
    bool processNames = true;
    OwnerSourceChoice ownerSource = OwnerSourceChoice::Auto;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--expand" && hasValue) {
            options.expand.emplace_back(argv[++i]);
        } else if (argument == "--seconds" && hasValue) {
            options.seconds = std::atoi(argv[++i]);
        } else if (argument == "--process-names" && hasValue) {
            const std::string value = argv[++i];
            if (value != "on" && value != "off")
                return false;
            options.processNames = value == "on";
        } else if (argument == "--owner-source" && hasValue) {
            if (!parseOwnerSource(argv[++i], options.ownerSource))
                return false;
        } else {
            return false;
        }
    }
    return options.seconds > 0;
}

class ConsoleMessages final : public UserMessages {
public:
    void showWarning(const char* text) override { std::fprintf(stderr, "nivo-watch: %s\n", text); }
};

std::string adapterName(const MonitorObject& object)
{
    if (object.flags & kObjectCpu)
        return "CPU";
    if (object.flags & kObjectDisk)
        return "Disk";
    return object.adapter ? object.adapter->adapterName.str() : "?";
}

// Adds up every completed second of every item, once per sampler tick, so the totals survive the
// expiry of idle items.
class TotalsCollector final : public PanelNotifier {
public:
    explicit TotalsCollector(TrafficModel& model) : model_(model) {}

    void postRefresh() override { totals_.addCompletedSecond(model_); }
    void refreshPanel() override {}

    unsigned ticks() const { return totals_.seconds(); }

    void print() const
    {
        for (const auto& [key, bytes] : totals_.items())
            std::printf("TOTAL\t%s\t%s\t%llu\t%llu\n", key.first.c_str(), key.second.c_str(),
                        static_cast<unsigned long long>(bytes.down),
                        static_cast<unsigned long long>(bytes.up));
    }

private:
    TrafficModel& model_;
    TrafficTotals totals_;
};

void printModel(TrafficModel& model, unsigned second)
{
    SharedLock lock(model.objects());
    const std::uint32_t slot = model.lastCompletedSlot();
    std::printf("-- second %u\n", second);
    model.objects().forEach([&](MonitorObject& object) {
        const HistorySlot& rates = object.history[slot];
        if (object.flags & kObjectCpu) {
            std::printf("CPU\t%u%%\n", rates.down);
            return;
        }
        std::printf("%s\t%u B/s down\t%u B/s up%s%s\n", adapterName(object).c_str(), rates.down, rates.up,
                    object.addressText.empty() ? "" : "\t", object.addressText.c_str());
        object.items.forEach([&](const TrafficItem& item) {
            std::printf("  %s\t%u B/s down\t%u B/s up\n", item.name.c_str(), item.history[slot].down,
                        item.history[slot].up);
        });
    });
    std::fflush(stdout);
}

volatile std::sig_atomic_t interrupted = 0;

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: nivo-watch [--expand IF|all]... [--seconds N] [--process-names on|off]\n"
                             "                  [--owner-source auto|kernel|proc]\n");
        return 3;
    }
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });

    TrafficModel model;
    model.setFlags(options.processNames ? 0 : option_flag::kNoProcessNames);
    LinuxAddressWatcher watcher;
    TotalsCollector totals(model);
    model.setAddressWatcher(&watcher);
    model.setPanelNotifier(&totals);

    LinuxEngineServices system;
    ConsoleMessages messages;
    std::string ownersLine;
    const bool ownersStarted = system.owners.start(options.ownerSource, ownersLine);
    std::fprintf(stderr, "%s\n", ownersLine.c_str());
    if (!ownersStarted)
        return 1;

    if (!model.start()) {
        std::fprintf(stderr, "nivo-watch: cannot start the sampler\n");
        return 1;
    }
    CaptureManager manager(model, system.services(&messages));
    const auto startedAt = std::chrono::steady_clock::now();
    manager.start();
    createDiskMeter(model, &system.counters);
    createCpuMeter(model, &system.counters);
    model.refreshAddresses();
    for (const std::uint32_t position : adapterPositions(model, options.expand))
        manager.toggleExpand(position);
    std::printf("STARTED\t%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - startedAt)
                                           .count()));
    std::fflush(stdout);

    unsigned shown = 0;
    while (shown < static_cast<unsigned>(options.seconds) && !interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (totals.ticks() > shown)
            printModel(model, ++shown);
    }
    // Stop capturing, then let one more tick complete the second in progress so it is counted too.
    manager.collapseAll();
    const unsigned last = totals.ticks();
    while (totals.ticks() == last)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    totals.print();
    for (const auto& [name, counts] : system.platform.captureStatistics()) {
        if (counts.received > 0 || counts.dropped > 0)
            std::printf("CAPTURE\t%s\t%llu\t%llu\n", name.c_str(),
                        static_cast<unsigned long long>(counts.received),
                        static_cast<unsigned long long>(counts.dropped));
    }
    manager.stop();
    model.stop();
    return 0;
}
