#pragma once
// Locks, events and waits. Windows: critical sections and kernel events. Linux: pthread mutexes and
// eventfd descriptors, so that an event can be waited on together with another descriptor.
#include <cstdint>
#include <memory>

namespace nivo {

#ifdef _WIN32
using NativeHandle = void*; // HANDLE
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int; // file descriptor
inline constexpr NativeHandle kNoHandle = -1;
#endif

// A re-entrant lock.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    void leave();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.enter(); }
    ~CriticalSectionLock() { section_.leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& section_;
};

// An unnamed event. Auto-reset events release one wait per `set`; manual-reset events stay signalled
// until `reset`.
class Event {
public:
    Event() = default;
    ~Event() { close(); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int create(bool manualReset, bool initiallySignalled); // closes any previous event first
    void set();
    void reset();
    void close();
    bool isOpen() const { return handle_ != kNoHandle; }
    NativeHandle handle() const { return handle_; }

private:
    friend int wait(Event& /*event*/, std::uint32_t /*milliseconds*/, NativeHandle /*second*/);
    friend int waitPumping(Event& /*event*/, std::int64_t /*milliseconds*/, NativeHandle /*second*/);
    NativeHandle handle_ = kNoHandle;
    bool manualReset_ = false;
};

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// 1 when the event (or the optional second handle) is signalled within `milliseconds`, else 0.
int wait(Event& event, std::uint32_t milliseconds, NativeHandle second = kNoHandle);

// Like `wait` on the user-interface thread: every message of the thread is dispatched while waiting.
// A WM_QUIT taken from the queue is posted again and ends the wait with 0. `milliseconds` -1 waits
// without limit; the limit is measured on the 64-bit clock, so arriving messages do not extend it.
int waitPumping(Event& event, std::int64_t milliseconds, NativeHandle second = kNoHandle);

} // namespace nivo
