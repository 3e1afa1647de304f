#include "base/sync.h"

#include "base/clock.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace nivo {

struct CriticalSection::Impl {
    pthread_mutex_t mutex;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>())
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&impl_->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection()
{
    pthread_mutex_destroy(&impl_->mutex);
}

void CriticalSection::enter()
{
    pthread_mutex_lock(&impl_->mutex);
}

void CriticalSection::leave()
{
    pthread_mutex_unlock(&impl_->mutex);
}

int Event::create(bool manualReset, bool initiallySignalled)
{
    close();
    handle_ = eventfd(initiallySignalled ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    manualReset_ = manualReset;
    return handle_ >= 0 ? 1 : (handle_ = kNoHandle, 0);
}

void Event::set()
{
    if (handle_ == kNoHandle)
        return;
    const std::uint64_t one = 1;
    // The counter only has to be non-zero; a full counter (EAGAIN) is signalled already.
    [[maybe_unused]] const auto written = write(handle_, &one, sizeof one);
}

void Event::reset()
{
    if (handle_ == kNoHandle)
        return;
    std::uint64_t value = 0;
    [[maybe_unused]] const auto got = read(handle_, &value, sizeof value);
}

void Event::close()
{
    if (handle_ != kNoHandle)
        ::close(handle_);
    handle_ = kNoHandle;
}

namespace {

// Waits until one of the descriptors is readable; consumes an auto-reset event's signal. A second
// waiter of an auto-reset event that lost the race waits on for the rest of the time.
int waitDescriptors(Event& event, bool manualReset, std::int64_t milliseconds, NativeHandle second)
{
    const std::uint64_t deadline =
        milliseconds < 0 ? 0 : tickCount64() + static_cast<std::uint64_t>(milliseconds);
    for (;;) {
        pollfd descriptors[2] = {{event.handle(), POLLIN, 0}, {second, POLLIN, 0}};
        int timeout = -1;
        if (milliseconds >= 0) {
            const std::uint64_t now = tickCount64();
            timeout = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        const int ready = poll(descriptors, second == kNoHandle ? 1 : 2, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        if (second != kNoHandle && (descriptors[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return 1;
        if (manualReset)
            return 1;
        std::uint64_t value = 0;
        if (read(event.handle(), &value, sizeof value) == sizeof value)
            return 1;
        if (milliseconds >= 0 && tickCount64() >= deadline)
            return 0;
    }
}

} // namespace

int wait(Event& event, std::uint32_t milliseconds, NativeHandle second)
{
    if (event.handle_ == kNoHandle)
        return 0;
    return waitDescriptors(event, event.manualReset_, milliseconds == kInfinite ? -1 : milliseconds, second);
}

int waitPumping(Event& event, std::int64_t milliseconds, NativeHandle second)
{
    // No message queue on Linux: the user-interface thread waits like any other.
    if (event.handle_ == kNoHandle)
        return 0;
    return waitDescriptors(event, event.manualReset_, milliseconds, second);
}

} // namespace nivo
