#pragma once
// TrafficModel: the list of monitored objects, the one-second sampler that advances their histories,
// item expiry, the adapters' address texts and the layout signature the panel compares.
#include "base/clock.h"
#include "base/object_list.h"
#include "base/string.h"
#include "base/sync.h"
#include "base/thread.h"
#include "model/monitor_object.h"
#include "model/option_flags.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace nivo {

class AdapterInventory;
class HiddenItemList;

// Watches the machine's address list and calls back on every change (Windows: SIO_ADDRESS_LIST_CHANGE;
// Linux: netlink).
class AddressWatcher {
public:
    virtual ~AddressWatcher() = default;
    virtual int start(std::function<void()> onChange) = 0; // 1 when watching
    virtual void stop() = 0;                               // returns within about two seconds
};

// The machine's Internet address as an outside service sees it.
class ExternalAddressLookup {
public:
    virtual ~ExternalAddressLookup() = default;
    virtual bool lookup(String& address) = 0;
    // Any thread: a lookup running now gives up as soon as it can (the model is stopping).
    virtual void cancel() {}
};

// What the engine tells the panel. Both do nothing while there is no panel window.
class PanelNotifier {
public:
    virtual ~PanelNotifier() = default;
    virtual void postRefresh() = 0;  // any thread: have the user-interface thread refresh soon
    virtual void refreshPanel() = 0; // user-interface thread: refresh now
};

// The one message the capture subsystem shows: a warning box owned by the panel window (no owner when
// there is none), captioned with the application title.
class UserMessages {
public:
    virtual ~UserMessages() = default;
    virtual void showWarning(const char* text) = 0;
};

// Passes the engine's notices to a panel made after the engine it shows; without one they are dropped.
template <typename Panel> class PanelRelay : public PanelNotifier, public UserMessages {
public:
    void setPanel(Panel* panel) { panel_.store(panel); }

    void postRefresh() override
    {
        if (Panel* panel = panel_.load())
            panel->postRefresh();
    }
    void refreshPanel() override
    {
        if (Panel* panel = panel_.load())
            panel->refreshPanel();
    }
    void showWarning(const char* text) override
    {
        if (Panel* panel = panel_.load())
            panel->showWarning(text);
    }

private:
    std::atomic<Panel*> panel_{nullptr}; // read by the sampler thread
};

// Directions of a charge.
inline constexpr std::uint32_t kDown = 0; // received
inline constexpr std::uint32_t kUp = 1;   // sent

class TrafficModel {
public:
    static constexpr std::uint32_t kTickMilliseconds = 1000;
    static constexpr std::uint64_t kExternalLookupInterval = 600000;

    explicit TrafficModel(Clock& clock = systemClock());
    ~TrafficModel();
    TrafficModel(const TrafficModel&) = delete;
    TrafficModel& operator=(const TrafficModel&) = delete;

    // Collaborators; any may be absent (no watcher, no lookup, no panel, no inventory).
    void setAddressWatcher(AddressWatcher* watcher) { watcher_ = watcher; }
    void setExternalAddressLookup(ExternalAddressLookup* lookup) { lookup_ = lookup; }
    void setPanelNotifier(PanelNotifier* notifier) { notifier_ = notifier; }
    void setInventory(AdapterInventory* inventory);

    // The longest wait for the sampler at stop: it may be blocked in the address lookup, in a system
    // call that cannot be interrupted everywhere.
    static constexpr std::uint32_t kSamplerStopLimit = 2000;

    int start(); // index 0, sampler thread, then the address watcher
    // Ends the sampler, deletes every item and object, stops the watcher. A sampler that has not
    // ended within kSamplerStopLimit is left running with the objects it uses (samplerRunning).
    void stop();
    bool samplerRunning() const { return sampler_.running(); }

    std::uint32_t flags() const { return flags_.load(std::memory_order_relaxed); }
    void setFlags(std::uint32_t flags) { flags_.store(flags, std::memory_order_relaxed); }

    ObjectList<MonitorObject>& objects() { return objects_; }
    void addObject(MonitorObject* object) { objects_.prepend(object); } // takes the exclusive lock
    std::uint32_t sampleIndex() const { return sampleIndex_; }          // under either lock
    std::uint32_t lastCompletedSlot() const { return nivo::lastCompletedSlot(sampleIndex_); }
    const String& externalAddress() const { return externalAddress_; } // under either lock

    // One sampler step (the sampler thread calls it once a second; tests call it directly).
    void tick();

    // The only way bytes reach an item. The caller holds the shared lock of `objects`.
    void addItemBytes(MonitorObject& object, std::string_view name, std::uint32_t direction,
                      std::uint32_t bytes);

    void refreshAddresses();
    // One value per object in list order: -1 disk, -3 CPU, -2 collapsed, else the visible item count.
    std::vector<std::int32_t> layoutSignature(HiddenItemList* hidden);

    // Clears every object's references to adapter entries and backends, under the exclusive lock; the
    // capture manager calls it before it deletes them, so nothing that runs later can reach them.
    void detachAdapters();

private:
    int runSampler(Thread& thread);
    void lookUpExternalAddress();
    void followLocalAddresses(MonitorObject& object);

    Clock& clock_;
    AddressWatcher* watcher_ = nullptr;
    ExternalAddressLookup* lookup_ = nullptr;
    PanelNotifier* notifier_ = nullptr;
    AdapterInventory* inventory_ = nullptr;

    Event stopEvent_;
    Thread sampler_;
    ObjectList<MonitorObject> objects_;
    std::uint32_t sampleIndex_ = 0;
    String externalAddress_;
    std::uint64_t lastLookup_ = 0;
    std::atomic<std::uint32_t> flags_{0};
    bool watching_ = false;
};

} // namespace nivo
