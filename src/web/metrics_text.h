#pragma once
// The /metrics page in the Prometheus text format: byte counters since start per adapter and per item,
// and the meters' last completed second as gauges.
#include "model/traffic_totals.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nivo {

class TrafficModel;

struct MeterReadings {
    std::optional<std::uint32_t> cpuPercent;
    std::optional<std::uint32_t> diskReadPerSecond;
    std::optional<std::uint32_t> diskWritePerSecond;
};

// The meters' values of the last completed second; takes the shared lock of the objects.
MeterReadings readMeters(TrafficModel& model);

// A label value as the format wants it: valid UTF-8, backslash, double quote and line feed escaped.
std::string escapeLabelValue(std::string_view value);

std::string metricsText(const TrafficTotals::AdapterTotals& adapters, const TrafficTotals::ItemTotals& items,
                        const MeterReadings& meters);

} // namespace nivo
