/*
 * Runs the sampling cycle of the monitored objects. Capture threads charge bytes to items in the
 * slot at sampleIndex_; each tick moves that index on, stores the counter readings in the slot
 * just finished, drops items with no traffic left and asks the panel to refresh. Address changes
 * arrive separately through the watcher's callback. The lock of objects_ guards the index, the
 * objects and the external address: ticks and address updates take it exclusively, while charging
 * bytes and reading the layout need it shared.
 */
#include "model/traffic_model.h"

#include "model/adapter_inventory.h"
#include "model/hidden_item_list.h"

#include <algorithm>
#include <new>

namespace nivo {

namespace {

std::atomic<std::uint32_t> serialCounter{0};

} // namespace

std::uint32_t nextSerial()
{
    // fetch_add returns the value before the addition, so the first serial is 1.
    return serialCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool isAllZero(const HistoryRing& history)
{
    return std::ranges::all_of(history,
                               [](const HistorySlot& slot) { return slot.down == 0 && slot.up == 0; });
}

TrafficModel::TrafficModel(Clock& clock) : clock_(clock) {}

TrafficModel::~TrafficModel()
{
    stop();
}

void TrafficModel::setInventory(AdapterInventory* inventory)
{
    // Waits until a refreshAddresses pass that is using the previous inventory has let go of the
    // lock.
    ExclusiveLock lock(objects_);
    inventory_ = inventory;
}

int TrafficModel::start()
{
    sampleIndex_ = 0;
    if (!stopEvent_.create(false, false))
        return 0;
    if (!sampler_.start([this](Thread& thread) { return runSampler(thread); }))
        return 0;
    // A watcher that does not start leaves the model running; watching_ records the outcome so
    // that stop() ends only a watcher that did start.
    if (watcher_)
        watching_ = watcher_->start([this] { refreshAddresses(); }) == 1;
    return 1;
}

void TrafficModel::stop()
{
    if (sampler_.running()) {
        // The event ends the sampler's wait, and the cancel reaches a sampler that is inside a
        // lookup instead; both must come before the wait for its end.
        stopEvent_.set();
        if (lookup_)
            lookup_->cancel();
        sampler_.waitForEnd(kSamplerStopLimit);
        if (sampler_.running())
            return; // the owner ends the process without waiting for it
    }
    {
        ExclusiveLock lock(objects_);
        objects_.forEach([](MonitorObject& object) { object.items.clear(); });
        objects_.clear();
    }
    // The lock is released by now, because a callback still in refreshAddresses needs it to
    // finish. Such a callback finds an empty object list.
    if (watching_) {
        watcher_->stop();
        watching_ = false;
    }
}

int TrafficModel::runSampler(Thread& /*unused*/)
{
    // The wait begins anew after each tick, so the period is one second plus the time the tick
    // takes.
    while (!wait(stopEvent_, kTickMilliseconds))
        tick();
    return 0;
}

void TrafficModel::tick()
{
    {
        ExclusiveLock lock(objects_);
        const std::uint32_t old = sampleIndex_;
        // After slot 50 the index returns to 0. Holding the exclusive lock keeps addItemBytes
        // callers from charging bytes while the index moves and the new slot is cleared.
        sampleIndex_ = (old + 1) % kHistorySlots;
        for (MonitorObject* object = objects_.first(); object; object = objects_.next(object)) {
            object->history[old].down = object->downCounter ? object->downCounter->readValue() : 0;
            object->history[old].up = object->upCounter ? object->upCounter->readValue() : 0;
            TrafficItem* item = object->items.first();
            while (item) {
                // Fetched first, since the item may be deleted below.
                TrafficItem* following = object->items.next(item);
                // The slot still holds the bytes of 51 ticks ago and must be emptied before the
                // test. An item last charged in slot 5 therefore goes when the index comes round
                // to 5 again.
                item->history[sampleIndex_] = HistorySlot{};
                if (isAllZero(item->history)) {
                    object->items.remove(item);
                    delete item;
                }
                item = following;
            }
        }
    }
    if ((flags() & option_flag::kShowInternetAddress) && clock_.now() - lastLookup_ > kExternalLookupInterval)
        lookUpExternalAddress();
    if (notifier_)
        notifier_->postRefresh();
}

void TrafficModel::lookUpExternalAddress()
{
    // The lookup talks to the network, so it runs outside every lock.
    String address;
    const bool found = lookup_ && lookup_->lookup(address);
    // Set after a failure too, so the next attempt waits the full interval, and the old address is
    // cleared meanwhile.
    lastLookup_ = clock_.now();
    ExclusiveLock lock(objects_);
    if (found)
        externalAddress_ = address;
    else
        externalAddress_.clear();
}

void TrafficModel::addItemBytes(MonitorObject& object, std::string_view name, std::uint32_t direction,
                                std::uint32_t bytes)
{
    // Exact, case-sensitive: equal bytes are equal texts in any code page.
    TrafficItem* item = object.items.find(name);
    if (!item) {
        item = new (std::nothrow) TrafficItem(name);
        if (!item)
            return; // out of memory: this packet's bytes are lost, nothing else changes
        // A failed prepend has not linked the item, so it is still owned here.
        if (!object.items.prepend(item)) {
            delete item;
            return;
        }
    }
    // This slot is still filling; displays of the current rate read the one before it until the
    // next tick.
    HistorySlot& slot = item->history[sampleIndex_];
    if (direction == kUp)
        slot.up += bytes; // wraps at 2^32
    else
        slot.down += bytes;
}

void TrafficModel::refreshAddresses()
{
    {
        // One reading of the system for every object, taken under the shared lock: capture threads
        // and the panel go on while it is read.
        SharedLock lock(objects_);
        if (inventory_)
            inventory_->refresh();
    }
    ExclusiveLock lock(objects_);
    // Tested again because the lock was released in between and setInventory may have run.
    if (!inventory_)
        return;
    String address;
    objects_.forEach([&](MonitorObject& object) {
        if (!object.adapter)
            return;
        // When no address is found, the previous text stays.
        if (inventory_->titleAddress(*object.adapter, address))
            object.addressText = address;
        if (object.followsAdapterAddresses)
            followLocalAddresses(object);
    });
}

// A frame capture tells direction by the adapter's MAC, a packet capture by its IPv4 address: each
// follows the one it uses.
void TrafficModel::followLocalAddresses(MonitorObject& object)
{
    // Relies on refreshAddresses for the exclusive lock, an inventory and an adapter. The MAC and
    // IPv4 setters are atomic, but the IPv6 vector is replaced as a whole and must have no
    // concurrent reader.
    LocalAddresses now;
    if (!inventory_->currentLocalAddresses(*object.adapter, now))
        return;
    if (object.netMonCapture && now.hasMac)
        object.setLocalMac(now.mac);
    if (object.rawCapture && now.hasIpv4)
        object.setLocalIpv4(now.ipv4);
    // A new IPv6 address (a privacy address every few hours) sends from the moment it appears.
    if (object.rawCapture && now.listsIpv6)
        object.localIpv6 = std::move(now.ipv6);
}

std::vector<std::int32_t> TrafficModel::layoutSignature(HiddenItemList* hidden)
{
    SharedLock lock(objects_);
    std::vector<std::int32_t> signature;
    objects_.forEach([&](MonitorObject& object) {
        // The meter flags are tested before the collapsed one, which new objects carry by default,
        // so a meter reports its kind either way. A disk meter, a collapsed adapter and an
        // expanded one with three items, one of them hidden, give -1, -2, 2.
        if (object.flags & kObjectDisk)
            signature.push_back(-1);
        else if (object.flags & kObjectCpu)
            signature.push_back(-3);
        else if (object.flags & kObjectCollapsed)
            signature.push_back(-2);
        else {
            std::int32_t visible = 0;
            object.items.forEach([&](const TrafficItem& item) {
                if (!hidden || !hidden->isHidden(item.name.view()))
                    ++visible;
            });
            signature.push_back(visible);
        }
    });
    return signature;
}

void TrafficModel::detachAdapters()
{
    ExclusiveLock lock(objects_);
    objects_.forEach([](MonitorObject& object) {
        // With no adapter, refreshAddresses skips the object from now on; its address text and
        // histories stay.
        object.adapter = nullptr;
        object.rawCapture = nullptr;
        object.netMonCapture = nullptr;
        object.captureCondition = nullptr;
    });
}

} // namespace nivo
