#include "base/thread.h"

namespace nivo {

int Thread::requestStop()
{
    unsigned state = state_.load();
    while (state & kRunning) {
        if (state_.compare_exchange_weak(state, state | kStopRequested))
            return 1;
    }
    return 0;
}

bool Thread::stopRequested() const
{
    const unsigned state = state_.load();
    return (state & kRunning) && (state & kStopRequested);
}

int Thread::waitForEnd(std::uint32_t milliseconds)
{
    if (!running())
        return 0;
    return waitPumping(ended_, milliseconds == 0 ? -1 : static_cast<std::int64_t>(milliseconds));
}

void Thread::run()
{
    const int result = routine_(*this);
    result_.store(result);
    state_.store(0);
    // After the running bit is clear the owner may destroy this object, but it first waits for this
    // thread to be gone (releaseNative), so the event is still ours here.
    ended_.set();
}

} // namespace nivo
