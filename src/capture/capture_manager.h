#pragma once
// CaptureManager: decides which adapters are monitored and through which backend, creates one adapter
// object for each, captures only while the user has an adapter expanded, and stops everything at
// shut-down. Owns the inventory, the backends, the namer and the hidden-item list.
#include "base/clock.h"
#include "base/object_list.h"
#include "base/sync.h"
#include "capture/capture_backend.h"
#include "capture/packet_classifier.h"
#include "capture/service_namer.h"
#include "model/adapter_inventory.h"
#include "model/hidden_item_list.h"
#include "model/perf_counter_query.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nivo {

class MonitorObject;
class PanelNotifier;
class UserMessages;

class TrafficModel;

// What the operating system provides to the capture manager; any of it may be absent.
struct CaptureServices {
    CapturePlatform* platform = nullptr;
    AdapterSource* adapters = nullptr;
    PerfCounterFactory* counters = nullptr;
    PortOwnerTable* owners = nullptr;
    ProcessImageNames* processNames = nullptr;
    SettingsSectionStore* settings = nullptr;
    PanelNotifier* panel = nullptr;
    UserMessages* messages = nullptr;
    bool legacySystem = false; // Windows 95, 98, Me or NT 4.0: capture cannot work there at all
};

class CaptureManager {
public:
    static constexpr const char* kMessageLegacySystem =
        "无法初始化网络嗅探系统。只有Windows 2000及以上的支持。";
    static constexpr const char* kMessageNoRights = "无法初始化网络嗅探系统。需要管理员权限。";
    // Followed by the backend's own reason when it failed for another reason than the right to capture.
    static constexpr const char* kMessageStartFailed = "无法初始化网络嗅探系统。";
    static constexpr std::uint32_t kNamerSources = 31;

    CaptureManager(TrafficModel& model, const CaptureServices& services, Clock& clock = systemClock());
    ~CaptureManager();
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    void start();
    void stop();
    [[nodiscard]] bool startObjectCapture(MonitorObject& object); // false after the message
    void stopObjectCapture(MonitorObject& object);
    void toggleExpand(std::uint32_t index);
    void collapseAll();
    // Any thread, on every change of the machine's interfaces or addresses: where captures name their
    // interfaces, an interface in use that has no object gains one (expanded at once when its name is
    // among those of expandAdapters), and the object of an interface that is gone leaves. Elsewhere
    // the adapters stay those found at start. Every capture learns whether its adapter's link works.
    void updateAdapters();
    // Expands the adapters named ("all": every one) now, and those that appear later under these names;
    // one that cannot be captured while its link does not work (down) is expanded once it does. Returns
    // those waiting so, each as its interface name and the reason.
    std::vector<std::pair<std::string, std::string>> expandAdapters(std::vector<std::string> names);
    // Whether `names` ("all" or interface names) includes the adapter of that name.
    static bool namesAdapter(const std::vector<std::string>& names, const String& adapterName);

    bool running() const { return running_.load(std::memory_order_relaxed); }
    ServiceNamer& namer() { return namer_; }
    HiddenItemList& hiddenItems() { return hidden_; }
    AdapterInventory& inventory() { return inventory_; }
    PacketClassifier& classifier() { return classifier_; }

    // The performance-counter instance of an adapter: its description with "(", ")" and "#" replaced
    // by "[", "]" and "_", the characters the counter library does not allow in instance names.
    static String counterInstanceName(const String& description);

private:
    using EntriesByName = std::unordered_map<std::string, AdapterEntry*>;

    bool startBackend(MonitorObject& object, String& failure);
    void showStartFailure(const String& failure);
    MonitorObject* attach(AdapterEntry& entry);
    std::vector<MonitorObject*> attachFrameCaptures(ObjectList<FrameCapture>& found,
                                                    const EntriesByName& entries);
    std::vector<MonitorObject*> attachPacketCaptures(ObjectList<PacketCapture>& found,
                                                     const EntriesByName& entries);
    void removeVanishedAdapters(const EntriesByName& present);
    void removeObject(MonitorObject& object);
    void adoptNewEntries(AdapterInventory& fresh);
    std::vector<MonitorObject*> attachArrivals();
    bool expandNamed(const std::vector<MonitorObject*>& objects);
    void followLinks();
    std::vector<MonitorObject*> linkedAgain();
    static EntriesByName entriesByName(const ObjectList<AdapterEntry>& entries);
    static AdapterEntry* entryNamed(const String& name, const EntriesByName& entries);
    AdapterEntry* matchFrameCapture(const FrameCapture& capture, const EntriesByName& entries);
    AdapterEntry* matchPacketCapture(const PacketCapture& capture, const EntriesByName& entries);
    std::unique_ptr<PerfCounterQuery> openCounter(const char* counterName, std::uint32_t counterIndex,
                                                  const String& instance);

    TrafficModel& model_;
    CaptureServices services_;
    // Serialises the changes of the adapter objects (updateAdapters) with starting and stopping captures.
    std::mutex adaptersLock_;
    std::vector<std::string> expandOnArrival_;
    bool frameComponentInstalled_ = false;
    bool started_ = false;
    ObjectList<FrameCapture> frameCaptures_;
    ObjectList<PacketCapture> packetCaptures_;
    AdapterInventory inventory_;
    std::unordered_set<const AdapterEntry*> attachedEntries_;
    // Adapters named for expansion whose capture failed while their link did not work: tried again
    // once it does.
    std::unordered_set<const AdapterEntry*> awaitingLink_;
    ServiceNamer namer_;
    std::atomic<bool> running_{false};
    HiddenItemList hidden_;
    PacketClassifier classifier_;
};

} // namespace nivo
