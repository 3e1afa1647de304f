/*
 * Turns byte counts into short readable text and Unix seconds into file times, using integer
 * limits to pick the unit and to reject overflow.
 */
#include "base/text_format.h"

#include <cinttypes>
#include <cstdint>

namespace nivo {

String formatByteSize(std::uint64_t bytes, bool shortUnit)
{
    static constexpr struct {
        int shift;
        const char* prefix;
    } kUnits[] = {{50, "P"}, {40, "T"}, {30, "G"}, {20, "M"}, {10, "k"}};
    const char* unit = shortUnit ? "B" : "Byte";
    String text;
    // Largest unit first, so the first match wins. 3000000 is below the G limit but reaches 2049
    // << 10 = 2098176, giving "2.9 MByte".
    for (const auto& u : kUnits) {
        // Switch to a unit only from 2049 of the next smaller one, so 2 MiB still reads 2048.0 kByte.
        if (bytes >= (std::uint64_t{2049} << (u.shift - 10))) {
            text.format("%.1f %s%s",
                        static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << u.shift),
                        u.prefix, unit);
            return text;
        }
    }
    text.format("%" PRIu64 " Byte", bytes);
    return text;
}

std::uint64_t fileTimeFromUnix(std::int64_t seconds)
{
    // The last second whose product with 10000000 still fits 64 bits.
    constexpr std::int64_t kLatest =
        static_cast<std::int64_t>(UINT64_MAX / 10000000u) - kSecondsFrom1601To1970;
    if (seconds < -kSecondsFrom1601To1970 || seconds > kLatest)
        return 0;
    return static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970) * 10000000u;
}

} // namespace nivo
