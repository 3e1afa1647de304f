#include "model/traffic_totals.h"

#include "model/adapter_inventory.h"
#include "model/traffic_model.h"

namespace nivo {

void TrafficTotals::addCompletedSecond(TrafficModel& model)
{
    std::lock_guard<std::mutex> guard(lock_);
    SharedLock objects(model.objects());
    const std::uint32_t slot = model.lastCompletedSlot();
    model.objects().forEach([&](MonitorObject& object) {
        if (!object.adapter)
            return; // the meters count no bytes of traffic
        const std::string adapter = object.adapter->adapterName.str();
        Bytes& total = adapters_[adapter];
        total.down += object.history[slot].down;
        total.up += object.history[slot].up;
        object.items.forEach([&](const TrafficItem& item) {
            Bytes& itemTotal = items_[{adapter, item.name.str()}];
            itemTotal.down += item.history[slot].down;
            itemTotal.up += item.history[slot].up;
        });
    });
    ++seconds_;
}

TrafficTotals::AdapterTotals TrafficTotals::adapters() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return adapters_;
}

TrafficTotals::ItemTotals TrafficTotals::items() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return items_;
}

unsigned TrafficTotals::seconds() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return seconds_;
}

} // namespace nivo
