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
        total.lastSeen = seconds_;
        object.items.forEach([&](const TrafficItem& item) {
            Bytes& itemTotal = items_[{adapter, item.name.str()}];
            itemTotal.down += item.history[slot].down;
            itemTotal.up += item.history[slot].up;
            itemTotal.lastSeen = seconds_;
        });
    });
    dropGoneAdapters();
    if (items_.size() > kMaxItems)
        dropUnseenItems();
    ++seconds_;
}

// An interface that was removed takes its totals along, so that interfaces that come and go (a
// container's veth, say) do not grow the table without end; one that comes back starts from zero.
void TrafficTotals::dropGoneAdapters()
{
    const auto gone = [this](const Bytes& total) { return total.lastSeen != seconds_; };
    if (std::none_of(adapters_.begin(), adapters_.end(),
                     [&](const auto& entry) { return gone(entry.second); }))
        return;
    std::erase_if(items_, [&](const auto& entry) {
        const auto adapter = adapters_.find(entry.first.first);
        return adapter == adapters_.end() || gone(adapter->second);
    });
    std::erase_if(adapters_, [&](const auto& entry) { return gone(entry.second); });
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
