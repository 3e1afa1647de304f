/*
 * Builds the metrics page from totals and meter readings that the caller passes in. readMeters
 * takes its values out of the model under the shared lock, while metricsText works only on its
 * arguments and the published owner source, so formatting needs no model lock. Label text passes
 * through escapeLabelValue before it is put between quotes.
 */
#include "web/metrics_text.h"

#include "model/traffic_model.h"
#include "web/json_text.h"
#include "web/owner_source_metric.h"

namespace nivo {

namespace {

void header(std::string& text, const char* name, const char* type, const char* help)
{
    // The format wants HELP and TYPE once per metric, ahead of its samples, so this is called
    // before any value is written.
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

std::string adapterLabels(const std::string& adapter)
{
    return "{adapter=\"" + escapeLabelValue(adapter) + "\"}";
}

std::string itemLabels(const std::pair<std::string, std::string>& key)
{
    return "{adapter=\"" + escapeLabelValue(key.first) + "\",item=\"" + escapeLabelValue(key.second) + "\"}";
}

// Writes one metric family with a line per map entry. The labels function turns the key into the
// label block and value picks one direction, so the same totals serve for both receive and
// transmit. Empty totals still produce the two header lines.
template <typename Totals, typename Labels, typename Value>
void counter(std::string& text, const char* name, const char* help, const Totals& totals, Labels&& labels,
             Value&& value)
{
    header(text, name, "counter", help);
    for (const auto& [key, bytes] : totals)
        text.append(name).append(labels(key)).append(" ").append(std::to_string(value(bytes))).append("\n");
}

void gauge(std::string& text, const char* name, const char* help, const std::optional<std::uint32_t>& value)
{
    // A reading that is absent leaves out the whole metric, so a missing meter is not mistaken for
    // a measured 0.
    if (!value)
        return;
    header(text, name, "gauge", help);
    text.append(name).append(" ").append(std::to_string(*value)).append("\n");
}

} // namespace

MeterReadings readMeters(TrafficModel& model)
{
    MeterReadings readings;
    SharedLock lock(model.objects());
    // The slot is read under the same lock as the histories, so that both belong to the same
    // completed second.
    const std::uint32_t slot = model.lastCompletedSlot();
    model.objects().forEach([&](const MonitorObject& object) {
        if (object.flags & kObjectCpu)
            readings.cpuPercent = object.history[slot].down;
        // Disk objects reuse the traffic fields: down holds reads and up holds writes. If several
        // objects carry a flag, the last one visited sets the reading; if none does, it stays
        // empty.
        if (object.flags & kObjectDisk) {
            readings.diskReadPerSecond = object.history[slot].down;
            readings.diskWritePerSecond = object.history[slot].up;
        }
    });
    return readings;
}

std::string escapeLabelValue(std::string_view value)
{
    std::string out;
    // Going byte by byte cannot split a character, because the bytes of multi-byte UTF-8 sequences
    // never equal these ASCII marks. For example, a"b becomes a\"b.
    for (const char c : validUtf8(value)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string metricsText(const TrafficTotals::AdapterTotals& adapters, const TrafficTotals::ItemTotals& items,
                        const MeterReadings& meters)
{
    using Bytes = TrafficTotals::Bytes;
    const auto down = [](const Bytes& bytes) { return bytes.down; };
    const auto up = [](const Bytes& bytes) { return bytes.up; };
    std::string text;
    counter(text, "nivo_adapter_receive_bytes_total", "Bytes the adapter received since start.", adapters,
            adapterLabels, down);
    counter(text, "nivo_adapter_transmit_bytes_total", "Bytes the adapter sent since start.", adapters,
            adapterLabels, up);
    counter(text, "nivo_item_receive_bytes_total",
            "Bytes of the item received since start, as the panel charges them.", items, itemLabels, down);
    counter(text, "nivo_item_transmit_bytes_total",
            "Bytes of the item sent since start, as the panel charges them.", items, itemLabels, up);
    gauge(text, "nivo_cpu_usage_percent", "Processor usage of the last completed second.", meters.cpuPercent);
    gauge(text, "nivo_disk_read_bytes_per_second", "Bytes read from disk in the last completed second.",
          meters.diskReadPerSecond);
    gauge(text, "nivo_disk_write_bytes_per_second", "Bytes written to disk in the last completed second.",
          meters.diskWritePerSecond);
    // Adds nothing until an owner source has been published.
    text += ownerSourceMetric();
    return text;
}

} // namespace nivo
