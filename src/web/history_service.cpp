/*
 * Opens the history database in the constructor and, if that works, creates a recorder that pulls
 * totals through one callback and hands problems back through another. Without a recorder, start()
 * and stop() do nothing. The last problem text is kept under lock_, where the function returned by
 * source() reads it.
 */
#include "web/history_service.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace nivo {

std::int64_t historyIntervalSeconds()
{
    const char* text = std::getenv("NIVO_HISTORY_INTERVAL");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    // Text that is no number parses as 0 and falls back like any out-of-range value: "15" gives
    // 15, "90" gives 60.
    return seconds >= 1 && seconds <= 60 ? seconds : 60;
}

HistoryService::HistoryService(const std::string& configDir, TrafficTotals& totals)
    : path_(historyDatabasePath(configDir))
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    // True only when the folder was newly created, so one that already existed keeps its
    // permissions.
    if (std::filesystem::create_directories(folder, error))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    std::string problem;
    std::string notice;
    const bool opened = store_.openForWriting(path_, wallClockSeconds(), problem, notice);
    if (!notice.empty())
        std::fprintf(stderr, "nivo: history: %s\n", notice.c_str());
    if (!opened) {
        report(problem);
        return;
    }
    // The callbacks hold a reference to totals and this object's address, so totals must outlive
    // the recorder.
    recorder_ = std::make_unique<HistoryRecorder>(
        store_,
        [&totals] {
            return HistoryRecorder::Totals{totals.adapters(), totals.items()};
        },
        [this](const std::string& text) { report(text); });
}

void HistoryService::report(const std::string& problem)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        problem_ = problem;
    }
    if (problem.empty())
        std::fprintf(stderr, "nivo: history: writing again\n");
    else
        std::fprintf(stderr, "nivo: history is off: %s\n", problem.c_str());
}

void HistoryService::start()
{
    if (recorder_)
        recorder_->start(historyIntervalSeconds());
}

void HistoryService::stop()
{
    if (recorder_)
        recorder_->stop();
}

HistorySource HistoryService::source()
{
    return {path_, [this] {
                std::lock_guard<std::mutex> guard(lock_);
                return problem_;
            }};
}

} // namespace nivo
