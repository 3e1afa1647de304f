#pragma once
// HistoryRecorder: once an interval (a minute; shorter only for tests) writes to the store what the
// totals grew by since the last write that succeeded. A write that fails keeps its bytes for the next
// one, so a full disk that frees up loses nothing; a killed process loses the interval in progress.
#include "history/history_store.h"
#include "model/traffic_totals.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nivo {

class HistoryRecorder {
public:
    // The adapters' own totals and the items' totals since start, as /metrics counts them.
    struct Totals {
        TrafficTotals::AdapterTotals adapters;
        TrafficTotals::ItemTotals items;
    };
    using Snapshot = std::function<Totals()>;
    // Told each new problem, and "" once writing works again.
    using Reporter = std::function<void(const std::string& problem)>;

    HistoryRecorder(HistoryStore& store, Snapshot snapshot, Reporter reporter);
    ~HistoryRecorder() { stop(); }
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // The first interval begins at `now`.
    void begin(std::int64_t now);
    // Writes the growth since the last write to the minute in which the interval began.
    bool flush(std::int64_t now);

    // A thread that flushes at every multiple of the interval of the wall clock; stop() flushes once more.
    void start(std::int64_t intervalSeconds);
    void stop();

    std::string problem() const;

private:
    void run(std::int64_t intervalSeconds);

    HistoryStore& store_;
    Snapshot snapshot_;
    Reporter reporter_;
    Totals written_;
    std::int64_t intervalStart_ = 0;

    mutable std::mutex lock_;
    std::string problem_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Now, in Unix seconds.
std::int64_t wallClockSeconds();

} // namespace nivo
