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

Thread::~Thread()
{
    if (!native_)
        return;
    const auto thread = reinterpret_cast<HANDLE>(native_);
    if (running())
        TerminateThread(thread, 0); // last resort: owners wait for the end before this
    CloseHandle(thread);
}

int Thread::start(Routine routine)
{
    if (running())
        return 0;
    if (native_) {
        CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = 0;
    }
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
