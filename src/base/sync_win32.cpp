#include "base/sync.h"

#include "base/clock.h"

#include <windows.h>

namespace nivo {

struct CriticalSection::Impl {
    CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>())
{
    InitializeCriticalSection(&impl_->section);
}

CriticalSection::~CriticalSection()
{
    DeleteCriticalSection(&impl_->section);
}

void CriticalSection::enter()
{
    EnterCriticalSection(&impl_->section);
}

void CriticalSection::leave()
{
    LeaveCriticalSection(&impl_->section);
}

int Event::create(bool manualReset, bool initiallySignalled)
{
    close();
    handle_ = CreateEventA(nullptr, manualReset, initiallySignalled, nullptr);
    manualReset_ = manualReset;
    return handle_ ? 1 : 0;
}

void Event::set()
{
    if (handle_)
        SetEvent(handle_);
}

void Event::reset()
{
    if (handle_)
        ResetEvent(handle_);
}

void Event::close()
{
    if (handle_)
        CloseHandle(handle_);
    handle_ = nullptr;
}

int wait(Event& event, std::uint32_t milliseconds, NativeHandle second)
{
    if (!event.handle_)
        return 0;
    HANDLE handles[2] = {event.handle_, second};
    const DWORD count = second ? 2 : 1;
    for (;;) {
        // Alertable, so that I/O completion routines of this thread run; they do not end the wait.
        const DWORD result = WaitForMultipleObjectsEx(count, handles, FALSE, milliseconds, TRUE);
        if (result == WAIT_IO_COMPLETION)
            continue;
        return result < WAIT_OBJECT_0 + count ? 1 : 0;
    }
}

int waitPumping(Event& event, std::int64_t milliseconds, NativeHandle second)
{
    if (!event.handle_)
        return 0;
    HANDLE handles[2] = {event.handle_, second};
    const DWORD count = second ? 2 : 1;
    const std::uint64_t deadline =
        milliseconds < 0 ? 0 : tickCount64() + static_cast<std::uint64_t>(milliseconds);
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The application's message loop must still see it.
                PostQuitMessage(static_cast<int>(message.wParam));
                return 0;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // Past the limit the handles are still looked at once: a message dispatched just now may
        // have signalled the event.
        DWORD timeout = INFINITE;
        bool lastLook = false;
        if (milliseconds >= 0) {
            const std::uint64_t now = tickCount64();
            lastLook = now >= deadline;
            timeout = lastLook ? 0 : static_cast<DWORD>(deadline - now);
        }
        const DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, timeout, 0x5FF);
        if (result < WAIT_OBJECT_0 + count)
            return 1;
        if (lastLook || result == WAIT_TIMEOUT || result == WAIT_FAILED)
            return 0;
        // WAIT_OBJECT_0 + count: input arrived; dispatch it on the next turn.
    }
}

} // namespace nivo
