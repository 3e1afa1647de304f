#pragma once
// HistoryService: the traffic history of a running nivo. Opens the file for writing at start-up and
// writes the totals' growth once a minute; a history that cannot be opened or written is told on
// standard error and in the history page, and the panel runs on without it.
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "web/history_pages.h"

#include <memory>
#include <mutex>
#include <string>

namespace nivo {

class HistoryService {
public:
    // `configDir` as --config gives it (may be empty).
    HistoryService(const std::string& configDir, TrafficTotals& totals);
    ~HistoryService() { stop(); }
    HistoryService(const HistoryService&) = delete;
    HistoryService& operator=(const HistoryService&) = delete;

    void start();
    // Writes the last part of a minute and stops.
    void stop();

    HistorySource source();

private:
    void report(const std::string& problem);

    std::string path_;
    HistoryStore store_;
    std::unique_ptr<HistoryRecorder> recorder_;
    std::mutex lock_;
    std::string problem_;
};

// The write interval in seconds: 60, or NIVO_HISTORY_INTERVAL (1 to 60) for tests that cannot wait.
std::int64_t historyIntervalSeconds();

} // namespace nivo
