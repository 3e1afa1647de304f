#include "base/clock.h"

#include <windows.h>

namespace nivo {

std::uint64_t tickCount64()
{
    // GetTickCount64 exists from Vista on; older systems get the 32-bit count, which wraps after 49.7 days.
    using TickCount64Fn = ULONGLONG(WINAPI*)();
    static const auto tickCount64Fn = reinterpret_cast<TickCount64Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
    if (tickCount64Fn)
        return tickCount64Fn();
    return GetTickCount();
}

std::uint64_t coarseTickCount64()
{
    return tickCount64(); // the system's tick count is the coarse one already
}

} // namespace nivo
