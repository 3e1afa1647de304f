#include "model/monitor_object.h"

#include <new>

namespace nivo {

TrafficItem* TrafficItemList::find(std::string_view name) const
{
    const auto found = byName_.find(name);
    return found != byName_.end() ? found->second : nullptr;
}

int TrafficItemList::prepend(TrafficItem* item)
{
    ExclusiveLock lock(list_);
    try {
        byName_.insert_or_assign(item->name.str(), item); // the new one is the frontmost of its name
    } catch (const std::bad_alloc&) {
        return 0; // neither indexed nor linked
    }
    list_.prepend(item);
    return 1;
}

int TrafficItemList::remove(TrafficItem* item)
{
    ExclusiveLock lock(list_);
    if (!list_.remove(item))
        return 0;
    const auto indexed = byName_.find(item->name.view());
    if (indexed == byName_.end() || indexed->second != item)
        return 1;
    byName_.erase(indexed);
    // Names are unique in the engine's lists; should another item carry the same name, it takes over.
    for (TrafficItem* other = list_.first(); other; other = list_.next(other)) {
        if (other->name.view() == item->name.view()) {
            byName_.emplace(other->name.str(), other);
            break;
        }
    }
    return 1;
}

void TrafficItemList::clear()
{
    ExclusiveLock lock(list_);
    byName_.clear();
    list_.clear();
}

} // namespace nivo
