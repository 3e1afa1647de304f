#pragma once
// TrafficTotals: the bytes of every adapter and of every item, added up second by second since start.
// An item's total outlives the item itself, which expires from the model once its history is idle, up
// to a bound on their number: past it, the totals of the items unseen longest are dropped (a counter
// that disappears and comes back reads as a restart to a scraper), so a stream of new names cannot
// grow the table without end.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace nivo {

class TrafficModel;

class TrafficTotals {
public:
    struct Bytes {
        std::uint64_t down = 0;
        std::uint64_t up = 0;
        unsigned lastSeen = 0; // the second the adapter or item was last in the model
    };
    static constexpr std::size_t kMaxItems = 4096;
    // By adapter interface name.
    using AdapterTotals = std::map<std::string, Bytes>;
    // By adapter interface name and item name.
    using ItemTotals = std::map<std::pair<std::string, std::string>, Bytes>;

    // Adds the last completed second of every adapter and item. Called once per sampler tick, after
    // the tick; takes the shared lock of the objects.
    void addCompletedSecond(TrafficModel& model);

    AdapterTotals adapters() const;
    ItemTotals items() const;
    unsigned seconds() const;

private:
    void dropUnseenItems();
    void dropGoneAdapters();

    mutable std::mutex lock_;
    AdapterTotals adapters_;
    ItemTotals items_;
    unsigned seconds_ = 0;
};

} // namespace nivo
