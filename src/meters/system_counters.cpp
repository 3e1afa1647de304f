/*
 * Does the arithmetic and parsing behind the counters on text and numbers handed in, without
 * touching files or the clock. The parsers walk the text line by line, split each line into fields
 * and convert those they need. Their totals are cumulative; RateMeter and cpuPercent() turn two
 * successive readings into a rate.
 */
#include "meters/system_counters.h"

#include <charconv>
#include <vector>

namespace nivo {

namespace {

// The fields are views into line and live no longer than its text. Runs of blanks count as one
// separator, so no field is empty.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        const auto end = line.find_first_of(" \t", start);
        fields.push_back(
            line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return fields;
}

bool toNumber(std::string_view text, std::uint64_t& value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be a number in range: "12kB", "-1" and an empty field are refused.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

// A last line without a newline is still visited, and a final newline adds no empty line. The
// visitor cannot stop the walk.
template <typename Visit> void forEachLine(std::string_view text, Visit&& visit)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        visit(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

} // namespace

std::uint32_t RateMeter::sample(std::uint64_t cumulative, std::uint64_t nowMs)
{
    const bool usable = primed_ && cumulative >= lastValue_ && nowMs > lastTime_;
    std::uint64_t rate = 0;
    // 1500 more bytes in 500 ms give 1500 * 1000 / 500 = 3000 per second. An unusable sample gives
    // 0 but still becomes the base for the next.
    if (usable)
        rate = (cumulative - lastValue_) * 1000 / (nowMs - lastTime_);
    primed_ = true;
    lastValue_ = cumulative;
    lastTime_ = nowMs;
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rate);
}

std::optional<CpuTimes> parseCpuTimes(std::string_view procStat)
{
    std::optional<CpuTimes> found;
    forEachLine(procStat, [&](std::string_view line) {
        const auto fields = fieldsOf(line);
        // The exact match leaves out the per-processor lines such as "cpu0".
        if (found || fields.size() < 5 || fields[0] != "cpu")
            return;
        // The sum stops at the eighth value because the guest times after it are already contained
        // in user and nice. "cpu 100 0 50 800 50" gives a total of 1000 and a busy time of 150.
        CpuTimes times;
        // user nice system idle iowait irq softirq steal; idle and iowait are not busy.
        for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
            std::uint64_t value = 0;
            if (!toNumber(fields[i], value))
                return;
            times.total += value;
            if (i != 4 && i != 5)
                times.busy += value;
        }
        found = times;
    });
    return found;
}

std::uint32_t cpuPercent(const CpuTimes& before, const CpuTimes& after)
{
    // Keeps the unsigned differences from wrapping and the divisor above 0.
    if (after.total <= before.total || after.busy < before.busy)
        return 0;
    const std::uint64_t percent = (after.busy - before.busy) * 100 / (after.total - before.total);
    return static_cast<std::uint32_t>(percent > 100 ? 100 : percent);
}

DiskSectors parseDiskSectors(std::string_view diskStats,
                             const std::function<bool(std::string_view)>& isWholeDisk)
{
    DiskSectors sectors;
    forEachLine(diskStats, [&](std::string_view line) {
        // major minor name reads merged sectors-read ms writes merged sectors-written ...
        const auto fields = fieldsOf(line);
        std::uint64_t read = 0;
        std::uint64_t written = 0;
        if (fields.size() < 10 || !toNumber(fields[5], read) || !toNumber(fields[9], written))
            return;
        // A partition's sectors are also counted in its disk's line, so adding both would double
        // them.
        if (!isWholeDisk(fields[2]))
            return;
        sectors.read += read;
        sectors.written += written;
    });
    return sectors;
}

} // namespace nivo
