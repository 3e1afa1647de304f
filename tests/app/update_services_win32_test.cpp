// The updater's values in the registry key of the current user.
#include "app/update_services.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace nivo {
namespace {

TEST(UpdateServicesWindows, KeepsItsValuesInTheUsersRegistryKey)
{
    const char* const key = "Software\\Kavrin\\NivoUpdateTest";
    // Clears what an interrupted run may have left; otherwise the first getInt would not fall back
    // to 0.
    RegDeleteKeyA(HKEY_CURRENT_USER, key);
    {
        // The inner block destroys this store before the next one opens, so the values read later
        // must come from the registry and not from memory.
        std::unique_ptr<UpdateSettings> settings = openUpdateSettings(false, true, key);
        ASSERT_NE(nullptr, settings);
        EXPECT_EQ(0, settings->getInt("LastCheck", 0));
        ASSERT_TRUE(settings->setInt("LastCheck", 1700000000));
        ASSERT_TRUE(settings->setString("LastCheckVersion", "1.14"));
    }
    std::unique_ptr<UpdateSettings> again = openUpdateSettings(false, true, key);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(1700000000, again->getInt("LastCheck", 0));
    String declined;
    EXPECT_TRUE(again->getString("LastCheckVersion", declined));
    EXPECT_EQ("1.14", declined.str());
    // Lets go of the store before its key is deleted.
    again.reset();
    RegDeleteKeyA(HKEY_CURRENT_USER, key);
}

} // namespace
} // namespace nivo
