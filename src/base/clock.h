#pragma once
#include <cstdint>

namespace nivo {

// Milliseconds since the system started, on a 64-bit clock that does not wrap.
std::uint64_t tickCount64();

// The clock seen by the parts that run on a schedule (sampler, name cache, update check),
// so that tests can drive time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::uint64_t now() const override { return tickCount64(); }
};

// The process-wide system clock.
Clock& systemClock();

} // namespace nivo
