#pragma once
// A rate limit that lets a burst through at once: `perSecond` actions a second on average, up to
// `burst` of them without a wait. Times are milliseconds of a Clock.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nivo {

class TokenBucket {
public:
    TokenBucket(double perSecond, double burst)
        : perMillisecond_(perSecond / 1000), burst_(burst), tokens_(burst)
    {
    }

    // Takes one token when there is one.
    bool take(std::uint64_t now)
    {
        fill(now);
        if (tokens_ < 1)
            return false;
        tokens_ -= 1;
        return true;
    }
    // Gives back a token taken for nothing.
    void refund() { tokens_ = std::min(burst_, tokens_ + 1); }
    // Milliseconds until the next token, at least 1.
    std::uint64_t wait(std::uint64_t now)
    {
        fill(now);
        return tokens_ >= 1 ? 1
                            : std::max<std::uint64_t>(
                                  1, static_cast<std::uint64_t>(std::ceil((1 - tokens_) / perMillisecond_)));
    }

private:
    void fill(std::uint64_t now)
    {
        if (now > filled_) // a clock that stands or steps back adds nothing
            tokens_ = std::min(burst_, tokens_ + static_cast<double>(now - filled_) * perMillisecond_);
        filled_ = std::max(filled_, now);
    }

    double perMillisecond_;
    double burst_;
    double tokens_;
    std::uint64_t filled_ = 0;
};

} // namespace nivo
