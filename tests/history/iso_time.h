#pragma once
// Times of the history tests written as they read: at("2026-03-01T10:00").
#include "history/history_periods.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nivo {

inline std::int64_t at(const char* iso)
{
    std::int64_t seconds = 0;
    EXPECT_TRUE(parseIsoTime(iso, seconds)) << iso;
    return seconds;
}

} // namespace nivo
