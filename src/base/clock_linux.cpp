/*
 * Reads both tick counts from the kernel's monotonic clocks, which do not jump when the wall time
 * is set.
 */
#include "base/clock.h"

#include <ctime>

namespace nivo {

namespace {

std::uint64_t milliseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    // Part milliseconds are cut off: 2 s and 345,678,901 ns give 2345.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace

std::uint64_t tickCount64()
{
    return milliseconds(CLOCK_MONOTONIC);
}

std::uint64_t coarseTickCount64()
{
    return milliseconds(CLOCK_MONOTONIC_COARSE);
}

} // namespace nivo
