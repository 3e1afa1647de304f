#pragma once
// EngineMonitoring: the traffic engine as the application shell drives it — the traffic model, the
// capture manager with its hidden-item list, and the two meters — over the services of the operating
// system it is given.
#include "app/application_parts.h"
#include "capture/capture_manager.h"
#include "model/hidden_item_list.h"
#include "model/traffic_model.h"
#include "panel/panel_external.h"
#include "settings/settings_store.h"

#include <string>
#include <vector>

namespace nivo {

// The "Hide" section of the settings store as the hidden-item list persists it.
class SettingsSections final : public SettingsSectionStore {
public:
    explicit SettingsSections(SettingsStore& store) : store_(store) {}
    int valueNames(const char* section, std::vector<String>& names) override;
    int deleteSection(const char* section) override { return store_.deleteSection(section); }
    int setInteger(const char* section, const char* name, std::uint32_t value) override
    {
        return store_.setInt(name, static_cast<std::int32_t>(value), section);
    }

private:
    SettingsStore& store_;
};

// The positions of the adapters named by interface name ("all": every adapter), in list order.
std::vector<std::uint32_t> adapterPositions(TrafficModel& model, const std::vector<std::string>& names);

// The model's address watcher with the capture manager's adapter update ahead of every notice, so that
// the addresses are refreshed for the adapters as they are now.
class AdapterFollowingWatcher final : public AddressWatcher {
public:
    AdapterFollowingWatcher(AddressWatcher* watcher, CaptureManager& manager)
        : watcher_(watcher), manager_(manager)
    {
    }
    int start(std::function<void()> onChange) override;
    void stop() override
    {
        if (watcher_)
            watcher_->stop();
    }

private:
    AddressWatcher* watcher_;
    CaptureManager& manager_;
};

class EngineMonitoring final : public MonitoringPart, public HiddenItemsPart, public PanelCapture {
public:
    // `services.settings` is replaced by the application's store.
    EngineMonitoring(const CaptureServices& services, SettingsStore& settings,
                     AddressWatcher* watcher = nullptr, ExternalAddressLookup* lookup = nullptr);
    ~EngineMonitoring() override;

    TrafficModel& model() { return model_; }
    // After stopModel: the sampler still waits in the address lookup.
    bool samplerRunning() const { return model_.samplerRunning(); }
    CaptureManager& manager() { return manager_; }

    // MonitoringPart
    void applyFlags(std::uint32_t flags) override { model_.setFlags(flags); }
    void startModel() override { model_.start(); }
    void startCapture() override { manager_.start(); }
    void createMeters() override;
    void refreshAddresses() override { model_.refreshAddresses(); }
    void stopCapture() override { manager_.stop(); }
    void stopModel() override { model_.stop(); }

    // HiddenItemsPart
    std::vector<String> names() override { return manager_.hiddenItems().names(); }
    void unhide(const char* name) override;

    // PanelCapture
    HiddenItemList& hiddenItems() override { return manager_.hiddenItems(); }
    void toggleExpand(std::uint32_t index) override { manager_.toggleExpand(index); }
    void collapseAll() override { manager_.collapseAll(); }

private:
    static CaptureServices withSettings(CaptureServices services, SettingsSectionStore* settings);

    SettingsSections sections_;
    PerfCounterFactory* counters_;
    TrafficModel model_;
    CaptureManager manager_;
    AdapterFollowingWatcher watcher_; // stopped by the model's stop, which the destructor calls first
};

} // namespace nivo
