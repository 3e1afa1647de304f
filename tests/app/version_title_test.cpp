// The program title from the version text.
#include "app/version_title.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(VersionTitle, MinorVersionHasAtLeastTwoDigitsAndUnreadablePartsStayOne)
{
    // Both numbers start at 1 and keep that when unreadable: "3.x" gives 3 and 1, shown as 3.01,
    // and "beta" gives 1.01. Padding only widens, so 10.100 keeps its three digits.
    const struct {
        const char* version;
        const char* title;
    } cases[] = {
        {"1.13", "Nivo [1.13]"}, {"2.5", "Nivo [2.05]"},    {"10.100", "Nivo [10.100]"},
        {"3", "Nivo [3.01]"},    {"3.x", "Nivo [3.01]"},    {"", "Nivo [1.01]"},
        {"beta", "Nivo [1.01]"}, {nullptr, "Nivo [1.01]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.title, formatVersionTitle("Nivo", c.version).str()) << (c.version ? c.version : "(none)");
}

}  // namespace nivo
