#include "model/traffic_totals.h"

#include "model/adapter_inventory.h"
#include "model/traffic_model.h"

#include <algorithm>
#include <vector>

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
            itemTotal.lastSeen = seconds_;
        });
    });
    if (items_.size() > kMaxItems)
        dropUnseenItems();
    ++seconds_;
}

// Down to seven eighths of the bound at once, so that the work is done once in many seconds; the
// items of this second always stay.
void TrafficTotals::dropUnseenItems()
{
    std::vector<unsigned> seen;
    seen.reserve(items_.size());
    for (const auto& [key, total] : items_)
        seen.push_back(total.lastSeen);
    const std::size_t dropped = items_.size() - kMaxItems / 8 * 7;
    std::nth_element(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(dropped - 1), seen.end());
    const unsigned cutoff = std::min(seen[dropped - 1], seconds_ - 1);
    std::erase_if(items_, [&](const auto& entry) {
        return entry.second.lastSeen <= cutoff && entry.second.lastSeen != seconds_;
    });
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
