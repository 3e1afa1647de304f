#include "base/thread.h"

#include <windows.h>

namespace nivo {

namespace {

DWORD WINAPI threadEntry(void* self)
{
    static_cast<Thread*>(self)->run();
    return 0;
}

} // namespace

// The routine has returned (or the thread was ended); its thread may still be signalling the ended
// event. Waiting for it keeps the event and this object alive until it has.
void Thread::releaseNative()
{
    const auto thread = reinterpret_cast<HANDLE>(native_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    native_ = 0;
}

Thread::~Thread()
{
    if (!native_)
        return;
    if (running())
        TerminateThread(reinterpret_cast<HANDLE>(native_), 0); // last resort: owners wait for the end first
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
    DWORD id = 0;
    const HANDLE thread = CreateThread(nullptr, 0, threadEntry, this, 0, &id);
    if (!thread) {
        state_.store(0);
        return 0;
    }
    native_ = reinterpret_cast<std::uintptr_t>(thread);
    return 1;
}

} // namespace nivo
