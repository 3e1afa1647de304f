// The update check's configuration: the URL from the read-only host value, the updater's store.
#include "app/update_services.h"

#include "scratch_directory.h"
#include "settings/settings_store.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

TEST(UpdateServices, HostValueOverridesTheBuildDefault)
{
    fakes::ScratchDirectory directory("update-host");
    SettingsStore store;
    ASSERT_EQ(1, store.open(SettingsMode::IniFile, kSettingsKeyPath, (directory / "Nivo.exe").c_str()));
    EXPECT_EQ(updateUrl(nullptr).str(), configuredUpdateUrl(&store).str());
    EXPECT_EQ(updateUrl(nullptr).str(), configuredUpdateUrl(nullptr).str());
    ASSERT_EQ(1, store.setString(kUpdateHostValue, " 127.0.0.1:8080 "));
    EXPECT_EQ("http://127.0.0.1:8080/data/update.php?p=nivo", configuredUpdateUrl(&store).str());
}

TEST(UpdateServices, WithoutAKeyNothingIsRemembered)
{
    EXPECT_EQ(nullptr, openUpdateSettings(false, false, nullptr)); // as started from the dialog
    EXPECT_EQ(nullptr, openUpdateSettings(false, true, nullptr));
}

} // namespace
} // namespace nivo
