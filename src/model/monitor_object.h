#pragma once
// The records of the traffic model: one MonitorObject per adapter or meter, with its TrafficItems and
// their one-second histories.
#include "base/object_list.h"
#include "base/string.h"
#include "model/perf_counter_query.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nivo {

class AdapterEntry;
class FrameCapture;
class PacketCapture;

inline constexpr std::uint32_t kHistorySlots = 51;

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

class MonitorObject : public ListNode {
public:
    MonitorObject() = default;
    ~MonitorObject() override { items.clear(); }

    // An adapter object captures and gains items only while none of the three flags is set.
    bool isExpanded() const { return (flags & (kObjectDisk | kObjectCollapsed | kObjectCpu)) == 0; }
    bool isMeter() const { return (flags & (kObjectDisk | kObjectCpu)) != 0; }

    const std::uint32_t id = nextSerial();
    ObjectList<TrafficItem> items;
    std::uint32_t flags = kObjectCollapsed;
    std::unique_ptr<PerfCounterQuery> downCounter; // none: reads 0
    std::unique_ptr<PerfCounterQuery> upCounter;
    PacketCapture* rawCapture = nullptr;   // not owned (the capture manager owns the backends)
    FrameCapture* netMonCapture = nullptr; // not owned
    AdapterEntry* adapter = nullptr;       // not owned; none for meters
    HistoryRing history{};
    std::uint32_t graphCookie = 0;
    String addressText;

    // The adapter's own identity, copied from the bound backend when the object is attached, so that
    // the capture threads decide the direction without touching the backend objects.
    bool hasLocalMac = false;
    std::array<std::uint8_t, 6> localMac{};
    bool hasLocalIpv4 = false;
    std::array<std::uint8_t, 4> localIpv4{};
    std::vector<std::array<std::uint8_t, 16>> localIpv6; // for IPv6 datagrams on the packet path
};

} // namespace nivo
