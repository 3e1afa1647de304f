/*
 * Pins down the portable text and time conversions with tables of inputs and expected results.
 * Byte sizes are checked on both sides of each unit switch, and Unix seconds are turned into
 * calendar fields in UTC. Local time is compared with UTC rather than with fixed values, so the
 * tests pass in whatever zone the machine uses.
 */
#include "base/text_format.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nivo {

TEST(FormatByteSize, UnitsSwitchAbove2048)
{
    // A unit stays in use until its whole count reaches 2049. So 2049 * 1024 - 1 bytes are still
    // kByte, although rounding prints 2049.0, and one byte more is 2.0 MByte.
    const struct {
        std::uint64_t bytes;
        bool shortUnit;
        const char* text;
    } cases[] = {
        {0, false, "0 Byte"},
        {2048, false, "2048 Byte"},
        {2048, true, "2048 Byte"}, // plain bytes always use the long word
        {2049, false, "2.0 kByte"},
        {2049, true, "2.0 kB"},
        {2097152, false, "2048.0 kByte"},
        {2049ULL * 1024 - 1, false, "2049.0 kByte"},
        {2049ULL * 1024, false, "2.0 MByte"},
        {2049ULL << 20, true, "2.0 GB"},
        {(2049ULL << 30) - 1, false, "2049.0 GByte"},
        {2049ULL << 30, false, "2.0 TByte"},
        {2049ULL << 40, true, "2.0 PB"},
        {UINT64_MAX, false, "16384.0 PByte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, formatByteSize(c.bytes, c.shortUnit).str()) << c.bytes;
}

TEST(SystemTimeFromUnix, UtcFields)
{
    // File times count steps of 100 ns from 1601: 11644473600 seconds times 10000000.
    EXPECT_EQ(116444736000000000ULL, fileTimeFromUnix(0));
    // The fields run year, month, day of week, day, with Sunday as 0; 1 January 1970 was a
    // Thursday, hence the 4.
    const struct {
        std::int64_t seconds;
        SystemTime time;
    } cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {-86400, {1969, 12, 3, 31, 0, 0, 0, 0}},
        {951782400, {2000, 2, 2, 29, 0, 0, 0, 0}},
        {1700000000, {2023, 11, 2, 14, 22, 13, 20, 0}},
        {2147483648, {2038, 1, 2, 19, 3, 14, 8, 0}},
        {4102444799, {2099, 12, 4, 31, 23, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        SystemTime t;
        ASSERT_EQ(1, systemTimeFromUnix(c.seconds, false, t)) << c.seconds;
        EXPECT_EQ(c.time.year, t.year) << c.seconds;
        EXPECT_EQ(c.time.month, t.month) << c.seconds;
        EXPECT_EQ(c.time.dayOfWeek, t.dayOfWeek) << c.seconds;
        EXPECT_EQ(c.time.day, t.day) << c.seconds;
        EXPECT_EQ(c.time.hour, t.hour) << c.seconds;
        EXPECT_EQ(c.time.minute, t.minute) << c.seconds;
        EXPECT_EQ(c.time.second, t.second) << c.seconds;
        EXPECT_EQ(0, t.milliseconds) << c.seconds;
    }
    SystemTime t;
    // One second before 1601 is refused, and so is a value whose count of 100 ns steps would
    // overflow.
    EXPECT_EQ(0, systemTimeFromUnix(-kSecondsFrom1601To1970 - 1, false, t));
    EXPECT_EQ(0, systemTimeFromUnix(INT64_MAX, false, t));
}

TEST(SystemTimeFromUnix, LocalTimeIsAWholeZoneOffsetAway)
{
    const std::int64_t seconds = 1700000000;
    SystemTime utc;
    SystemTime local;
    ASSERT_EQ(1, systemTimeFromUnix(seconds, false, utc));
    ASSERT_EQ(1, systemTimeFromUnix(seconds, true, local));
    // Same instant: the difference in minutes is a zone offset (a multiple of 15, at most 14 hours).
    const auto minutes = [](const SystemTime& t) {
        // Counts from the start of the month, so two results can be subtracted only within one
        // month.
        return ((static_cast<std::int64_t>(t.day) * 24 + t.hour) * 60 + t.minute);
    };
    std::int64_t difference = minutes(local) - minutes(utc);
    if (local.month != utc.month) // 14 Nov cannot cross a month, so only the day can differ by one
        FAIL() << "month changed";
    EXPECT_EQ(0, difference % 15);
    EXPECT_LE(std::abs(difference), 14 * 60);
    EXPECT_EQ(utc.second, local.second);
}

} // namespace nivo
