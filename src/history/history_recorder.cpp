/*
 * Turns running totals into growth per interval and hands it to the store. flush compares a fresh
 * snapshot with written_, and both written_ and intervalStart_ move on only after a successful
 * write. The thread begun by start calls flush at each interval, and stop ends it before a last
 * flush. lock_ guards only problem_ and stopping_, so flush must not run on two threads at once.
 */
#include "history/history_recorder.h"

#include <chrono>

namespace nivo {

std::int64_t wallClockSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

HistoryRecorder::HistoryRecorder(HistoryStore& store, Snapshot snapshot, Reporter reporter)
    : store_(store), snapshot_(std::move(snapshot)), reporter_(std::move(reporter))
{
}

void HistoryRecorder::begin(std::int64_t now)
{
    intervalStart_ = now;
}

namespace {

// A total below what was written has started again from zero (its item was dropped from the bounded
// totals and came back): all of it is new, as a counter's reset reads in Prometheus.
std::uint64_t grownBy(std::uint64_t now, std::uint64_t before)
{
    return now >= before ? now - before : now;
}

void addGrowth(std::vector<TrafficBytes>& growth, const std::string& adapter, const std::string& item,
               const TrafficTotals::Bytes& now, const TrafficTotals::Bytes& before)
{
    if (now.down != before.down || now.up != before.up)
        growth.push_back({adapter, item, grownBy(now.down, before.down), grownBy(now.up, before.up)});
}

} // namespace

bool HistoryRecorder::flush(std::int64_t now)
{
    Totals totals = snapshot_();
    std::vector<TrafficBytes> growth;
    // operator[] adds an empty entry for an adapter not seen before, so its whole total counts as
    // growth.
    for (const auto& [adapter, bytes] : totals.adapters)
        addGrowth(growth, adapter, std::string(), bytes, written_.adapters[adapter]);
    for (const auto& [key, bytes] : totals.items)
        addGrowth(growth, key.first, key.second, bytes, written_.items[key]);
    std::string problem;
    // After failed writes the interval still begins where it did, so all the growth since then
    // goes to that first minute.
    const bool written =
        store_.record(periodStart(HistoryLevel::Minute, intervalStart_), growth, now, problem);
    if (written) {
        written_ = std::move(totals);
        intervalStart_ = now;
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        changed = problem != problem_;
        problem_ = problem;
    }
    // Called without lock_ held, so the reporter may call problem() without a deadlock.
    if (changed && reporter_)
        reporter_(problem);
    return written;
}

void HistoryRecorder::start(std::int64_t intervalSeconds)
{
    if (thread_.joinable())
        return;
    begin(wallClockSeconds());
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Cleared so that start works again after a stop.
        stopping_ = false;
    }
    thread_ = std::thread([this, intervalSeconds] { run(intervalSeconds); });
}

void HistoryRecorder::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so the thread cannot miss it between testing stopping_ and going to
        // sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // The join comes before the flush, which would otherwise race with one on the thread.
    thread_.join();
    flush(wallClockSeconds());
}

void HistoryRecorder::run(std::int64_t intervalSeconds)
{
    using namespace std::chrono;
    for (;;) {
        const std::int64_t now = wallClockSeconds();
        // With an interval of 60, both 120 and 125 give 180. The interval must not be 0, since it
        // divides.
        const std::int64_t next = (now / intervalSeconds + 1) * intervalSeconds;
        {
            std::unique_lock<std::mutex> guard(lock_);
            const auto due = system_clock::time_point(seconds(next));
            // True only when stopping; the last flush is then left to stop().
            if (wake_.wait_until(guard, due, [this] { return stopping_; }))
                return;
        }
        flush(wallClockSeconds());
    }
}

std::string HistoryRecorder::problem() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return problem_;
}

} // namespace nivo
