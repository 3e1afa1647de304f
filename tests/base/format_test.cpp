/*
 * Checks that a later clock reading is never below an earlier one.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(Clock, NeverGoesBackwards)
{
    const auto first = tickCount64();
    const auto second = tickCount64();
    EXPECT_LE(first, second);
    EXPECT_GT(first, 0u);
}

}  // namespace nivo
