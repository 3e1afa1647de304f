// The title from the test program's own version resource (FileVersion "2.5" under 040704B0).
#include "app/version_title.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(VersionTitleResource, ReadsTheRunningProgramsFileVersion)
{
    EXPECT_EQ("Nivo [2.05]", versionTitle("Nivo").str());
}

}  // namespace nivo
