/*
 * Joins the traffic model, the capture manager and the settings store into one unit. The capture
 * manager reaches the store through a section adapter, and address changes pass through a wrapper
 * that updates the adapters before the model hears of them.
 */
#include "app/engine_monitoring.h"

#include "meters/system_meters.h"
#include "model/adapter_inventory.h"

namespace nivo {

int SettingsSections::valueNames(const char* section, std::vector<String>& names)
{
    names.clear();
    return store_.enumerateSection(section, [&](const char* name, std::int32_t) {
        names.emplace_back(name);
        return 1;
    });
}

std::vector<std::uint32_t> adapterPositions(TrafficModel& model, const std::vector<std::string>& names)
{
    std::vector<std::uint32_t> positions;
    SharedLock lock(model.objects());
    std::uint32_t position = 0;
    // Positions count every object, adapter or not: for eth0, a disk and eth1, the name eth1 gives
    // 2.
    model.objects().forEach([&](const MonitorObject& object) {
        if (object.adapter && CaptureManager::namesAdapter(names, object.adapter->adapterName))
            positions.push_back(position);
        ++position;
    });
    return positions;
}

int AdapterFollowingWatcher::start(std::function<void()> onChange)
{
    if (!watcher_)
        return 0;
    return watcher_->start([this, onChange = std::move(onChange)] {
        manager_.updateAdapters();
        onChange();
    });
}

CaptureServices EngineMonitoring::withSettings(CaptureServices services, SettingsSectionStore* settings)
{
    services.settings = settings;
    return services;
}

// manager_ is given model_ and the address of sections_, so both are declared, and thus built,
// before it.
EngineMonitoring::EngineMonitoring(const CaptureServices& services, SettingsStore& settings,
                                   AddressWatcher* watcher, ExternalAddressLookup* lookup)
    : sections_(settings), counters_(services.counters), manager_(model_, withSettings(services, &sections_)),
      watcher_(watcher, manager_)
{
    // Without a watcher the model gets null, not a wrapper around nothing.
    model_.setAddressWatcher(watcher ? &watcher_ : nullptr);
    model_.setExternalAddressLookup(lookup);
    model_.setPanelNotifier(services.panel);
}

EngineMonitoring::~EngineMonitoring()
{
    // The shell stops both at shut-down; this covers a start-up that never got that far.
    manager_.stop();
    model_.stop();
}

void EngineMonitoring::createMeters()
{
    createDiskMeter(model_, counters_);
    createCpuMeter(model_, counters_);
}

void EngineMonitoring::unhide(const char* name)
{
    // The list is written out with each change, not left for shut-down.
    manager_.hiddenItems().unhideItem(name);
    manager_.hiddenItems().saveHiddenList();
}

} // namespace nivo
