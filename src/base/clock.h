#pragma once
#include <cstdint>

namespace nivo {

// Milliseconds since the system started, on a 64-bit clock that does not wrap.
std::uint64_t tickCount64();

// The same count as cheap to read as the system's tick count is on Windows, and as coarse (Linux: a
// few milliseconds behind at most): the name cache reads it for every packet.
std::uint64_t coarseTickCount64();

// The clock seen by the parts that run on a schedule (sampler, name cache, update check),
// so that tests can drive time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::uint64_t now() const override { return coarseTickCount64(); }
};

// The process-wide system clock.
Clock& systemClock();

} // namespace nivo
