#pragma once
// The records of the traffic model: one MonitorObject per adapter or meter, with its TrafficItems and
// their one-second histories.
#include "base/object_list.h"
#include "base/string.h"
#include "model/perf_counter_query.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nivo {

class AdapterEntry;
class FrameCapture;
class PacketCapture;

inline constexpr std::uint32_t kHistorySlots = 51;

// What the panel may ask of an object's capture backend, which lives in a layer the panel cannot see.
class CaptureCondition {
public:
    // Why a started capture waits for its interface to come back ("interface is down"); empty while it
    // captures, and for backends that do not wait.
    virtual String waitingReason() const { return {}; }

protected:
    ~CaptureCondition() = default;
};

struct HistorySlot {
    std::uint32_t down = 0; // bytes received (CPU meter: percent; disk meter: bytes read)
    std::uint32_t up = 0;   // bytes sent (disk meter: bytes written)
};

using HistoryRing = std::array<HistorySlot, kHistorySlots>;

// The slot of the last completed second, the one every display of a current rate reads.
inline std::uint32_t lastCompletedSlot(std::uint32_t sampleIndex)
{
    return sampleIndex == 0 ? kHistorySlots - 1 : sampleIndex - 1;
}

bool isAllZero(const HistoryRing& history);

// ObjectFlags.
inline constexpr std::uint32_t kObjectDisk = 1;
inline constexpr std::uint32_t kObjectCollapsed = 2;
inline constexpr std::uint32_t kObjectCpu = 4;

// A 32-bit identity given at creation and never reused in a run: the page names graph elements by
// it, and an address would neither fit in 32 bits on x86_64 nor stay unique after a free.
std::uint32_t nextSerial();

class TrafficItem : public ListNode {
public:
    explicit TrafficItem(std::string_view itemName) : name(itemName) {}

    const std::uint32_t id = nextSerial();
    std::uint32_t graphCookie = 0;
    String name;
    HistoryRing history{};
};

// The items of one object, with an index by name beside the list: the capture path finds the item of
// every frame by name, and a walk comparing texts cost more than all the rest of a frame. The index
// always answers what a walk from the front would: the frontmost item of that exact name.
class TrafficItemList {
public:
    TrafficItemList() = default;
    ~TrafficItemList() { clear(); }
    TrafficItemList(const TrafficItemList&) = delete;
    TrafficItemList& operator=(const TrafficItemList&) = delete;

    TrafficItem* first() const { return list_.first(); }
    static TrafficItem* next(const TrafficItem* item) { return ObjectList<TrafficItem>::next(item); }
    template <typename Visit> void forEach(Visit&& visit) const { list_.forEach(visit); }
    std::size_t count() const { return list_.count(); }
    bool isEmpty() const { return list_.isEmpty(); }

    // The item named exactly `name` (case-sensitive), or none.
    TrafficItem* find(std::string_view name) const;
    // Under the list's exclusive lock, as the list's own insert; 0 when memory ran out (not linked).
    int prepend(TrafficItem* item);
    int remove(TrafficItem* item); // 1 when found and unlinked; the caller deletes it
    void clear();                  // removes and deletes every item

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    ObjectList<TrafficItem> list_;
    std::unordered_map<std::string, TrafficItem*, NameHash, std::equal_to<>> byName_;
};

class MonitorObject : public ListNode {
public:
    MonitorObject() = default;
    ~MonitorObject() override { items.clear(); }

    // An adapter object captures and gains items only while none of the three flags is set.
    bool isExpanded() const { return (flags & (kObjectDisk | kObjectCollapsed | kObjectCpu)) == 0; }
    bool isMeter() const { return (flags & (kObjectDisk | kObjectCpu)) != 0; }

    const std::uint32_t id = nextSerial();
    TrafficItemList items;
    std::uint32_t flags = kObjectCollapsed;
    std::unique_ptr<PerfCounterQuery> downCounter; // none: reads 0
    std::unique_ptr<PerfCounterQuery> upCounter;
    PacketCapture* rawCapture = nullptr;                // not owned (the capture manager owns the backends)
    FrameCapture* netMonCapture = nullptr;              // not owned
    AdapterEntry* adapter = nullptr;                    // not owned; none for meters
    const CaptureCondition* captureCondition = nullptr; // the backend's of the two above; not owned
    HistoryRing history{};
    std::uint32_t graphCookie = 0;
    String addressText;
    // The backend names its interface, so the local addresses below follow the adapter's as they change.
    bool followsAdapterAddresses = false;

    // The adapter's own addresses, by which the capture threads tell sent from received. They are
    // set when the object is attached and may change while it captures (a randomised Wi-Fi MAC, a new
    // lease on a tunnel), so each is one atomic word the capture threads read without a lock.
    void setLocalMac(const std::array<std::uint8_t, 6>& mac);
    void setLocalIpv4(const std::array<std::uint8_t, 4>& address);
    void forgetLocalAddresses();
    bool hasLocalMac() const { return localMac_.load(std::memory_order_relaxed) != 0; }
    bool hasLocalIpv4() const { return localIpv4_.load(std::memory_order_relaxed) != 0; }
    std::array<std::uint8_t, 6> localMac() const;
    std::array<std::uint8_t, 4> localIpv4() const;
    bool isLocalMac(const std::uint8_t* address) const;  // six bytes
    bool isLocalIpv4(const std::uint8_t* address) const; // four bytes
    // The IPv6 addresses, for IPv6 datagrams on the packet path: copied once, when the object is
    // attached, before any capture thread reads them.
    std::vector<std::array<std::uint8_t, 16>> localIpv6;

private:
    // The address bytes in the low bits, big-endian, and a presence bit above them; 0 when unknown.
    std::atomic<std::uint64_t> localMac_{0};
    std::atomic<std::uint64_t> localIpv4_{0};
};

} // namespace nivo
