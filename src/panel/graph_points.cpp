/*
 * Turns one stored history into pixel coordinates for two polylines. graphLinesOf finds the target
 * in the model and holds the shared lock through both the search and the computation, since the
 * history is read in place; computeGraphLines itself takes no lock.
 */
#include "panel/graph_points.h"

#include "model/traffic_model.h"

#include <algorithm>

namespace nivo {

namespace {

std::int32_t scaled(std::int32_t base, std::int32_t height, std::uint32_t value, double maximum)
{
    // Zero lands on the bottom row and the maximum on the top one: with base 50, height 50 and
    // maximum 100, a value of 50 gives y 25.
    return static_cast<std::int32_t>(base - height * static_cast<double>(value) / maximum);
}

} // namespace

void computeGraphLines(const HistoryRing& history, std::uint32_t sampleIndex, bool cpu,
                       const GraphBounds& bounds, GraphLines& lines)
{
    std::uint32_t maximum = 1;
    if (cpu) {
        maximum = 100;
    } else {
        for (std::uint32_t i = 0; i < kHistorySlots; ++i) {
            // The second in progress is not drawn, so it must not stretch the scale either.
            if (i == sampleIndex)
                continue;
            maximum = std::max({maximum, history[i].down, history[i].up});
        }
    }
    lines.hasUp = !cpu;
    const std::int32_t width = bounds.right - bounds.left;
    const std::int32_t height = bounds.bottom - bounds.top - 1;
    const std::int32_t base = bounds.bottom - 1;
    for (std::uint32_t k = 0; k < kGraphPoints; ++k) {
        // Starts just after the slot in progress, which is the oldest one, and wraps round. With
        // sampleIndex 0 it reads slots 1 to kHistorySlots - 1.
        const HistorySlot& slot = history[(sampleIndex + 1 + k) % kHistorySlots];
        const auto x =
            static_cast<std::int32_t>(bounds.left + static_cast<double>(width) * k / (kGraphPoints - 1));
        lines.down[k] = {x, scaled(base, height, slot.down, maximum)};
        lines.up[k] = {x, scaled(base, height, slot.up, maximum)};
    }
}

bool graphLinesOf(TrafficModel& model, const GraphTarget& target, const GraphBounds& bounds,
                  GraphLines& lines)
{
    SharedLock lock(model.objects());
    auto& objects = model.objects();
    for (MonitorObject* object = objects.first(); object; object = objects.next(object)) {
        if (target.kind == GraphTarget::Kind::Object) {
            if (object->id != target.id)
                continue;
            computeGraphLines(object->history, model.sampleIndex(), (object->flags & kObjectCpu) != 0, bounds,
                              lines);
            return true;
        }
        for (TrafficItem* item = object->items.first(); item; item = object->items.next(item)) {
            if (item->id == target.id) {
                computeGraphLines(item->history, model.sampleIndex(), false, bounds, lines);
                return true;
            }
        }
    }
    return false;
}

} // namespace nivo
