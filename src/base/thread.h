#pragma once
// A worker thread with a cooperative stop request and an "ended" event that the owner waits on.
#include "base/sync.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace nivo {

class Thread {
public:
    using Routine = std::function<int(Thread&)>;

    Thread() = default;
    // A routine still running here is abandoned (ended on Windows, left alone on POSIX); every owner
    // waits for the end first. A routine that has returned is waited for until its thread is gone.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // 1 when started; 0 when already running or the thread cannot be made.
    int start(Routine routine);
    int requestStop();          // 1 when the thread runs, else 0
    bool stopRequested() const; // only while running
    bool running() const { return (state_.load() & kRunning) != 0; }
    // 0 means no limit. 1 when the running thread ended within the time; 0 on time-out or when no
    // thread was running.
    int waitForEnd(std::uint32_t milliseconds);
    int result() const { return result_.load(); }
    Event& endedEvent() { return ended_; }

    void run(); // the body of the new thread; called by the platform's thread entry only

private:
    void releaseNative(); // waits for the finished thread and forgets it

    static constexpr unsigned kRunning = 1;
    static constexpr unsigned kStopRequested = 2;

    Routine routine_;
    std::atomic<unsigned> state_{0};
    std::atomic<int> result_{0};
    Event ended_;
    std::uintptr_t native_ = 0; // pthread_t or HANDLE; 0 when none
};

} // namespace nivo
