#pragma once
// The 50-second graph of an object or item as two polylines: the points the painter draws.
#include "model/monitor_object.h"
#include "panel/panel_document.h"

#include <array>
#include <cstdint>

namespace nivo {

class TrafficModel;

// Windows colour values (0x00BBGGRR) of the two series.
inline constexpr std::uint32_t kGraphUpColour = 0x504DBB;   // #BB4D50
inline constexpr std::uint32_t kGraphDownColour = 0xFF9166; // #6691FF

inline constexpr std::uint32_t kGraphPoints = kHistorySlots - 1; // the second in progress is never drawn

struct GraphPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct GraphBounds {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct GraphLines {
    bool hasUp = true; // the CPU meter draws its usage only
    std::array<GraphPoint, kGraphPoints> up{};
    std::array<GraphPoint, kGraphPoints> down{};
};

// From the oldest second to the last completed one. The CPU meter uses the fixed scale 0 to 100;
// everything else scales to its largest completed value (at least 1).
void computeGraphLines(const HistoryRing& history, std::uint32_t sampleIndex, bool cpu,
                       const GraphBounds& bounds, GraphLines& lines);

// The lines of the item or object `target` names, under the shared lock of the objects; false when it
// is no longer in the model.
bool graphLinesOf(TrafficModel& model, const GraphTarget& target, const GraphBounds& bounds,
                  GraphLines& lines);

} // namespace nivo
