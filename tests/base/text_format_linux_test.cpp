/*
 * Checks that systemTimeFromUnix, asked for local time, follows the process time zone, by setting
 * TZ for one conversion.
 */
#include "base/text_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace nivo {

TEST(SystemTimeFromUnixLinux, LocalTimeFollowsTheZone)
{
    const char* previous = std::getenv("TZ");
    // A copy is kept because setenv may overwrite the text that getenv points to.
    const std::string saved = previous ? previous : "";
    setenv("TZ", "CST-8", 1); // eight hours east of UTC, no daylight saving
    tzset();
    SystemTime local;
    const int result = systemTimeFromUnix(1700000000, true, local); // 2023-11-14 22:13:20 UTC
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_EQ(1, result);
    EXPECT_EQ(15, local.day);
    // 22:13 UTC plus eight hours is 06:13 on the next day.
    EXPECT_EQ(6, local.hour);
    EXPECT_EQ(3, local.dayOfWeek);
    EXPECT_EQ(13, local.minute);
}

} // namespace nivo
