#include "base/thread.h"

#include <pthread.h>

namespace nivo {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

// The routine has returned; its thread may still be signalling the ended event. Joining keeps the
// event and this object alive until it has.
void Thread::releaseNative()
{
    pthread_join(static_cast<pthread_t>(native_), nullptr);
    native_ = 0;
}

Thread::~Thread()
{
    if (!native_)
        return;
    // POSIX has no safe way to end a thread from outside; one still running is detached.
    if (running())
        pthread_detach(static_cast<pthread_t>(native_));
    else
        releaseNative();
}

int Thread::start(Routine routine)
{
    if (running())
        return 0;
    if (native_)
        releaseNative();
    if (!ended_.create(true, false))
        return 0;
    routine_ = std::move(routine);
    state_.store(kRunning);
    const auto entry = [](void* self) -> void* {
        static_cast<Thread*>(self)->run();
        return nullptr;
    };
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, entry, this) != 0) {
        state_.store(0);
        return 0;
    }
    native_ = static_cast<std::uintptr_t>(thread);
    return 1;
}

} // namespace nivo
