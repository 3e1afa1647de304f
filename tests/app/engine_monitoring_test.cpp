// The engine as the shell drives it, over fake system services and a real settings file.
#include "app/engine_monitoring.h"

#include "base/file.h"
#include "capture/fakes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

// Copies each String into a std::string so that a whole list can be compared, order and length
// included, in one EXPECT_EQ.
std::vector<std::string> asStrings(const std::vector<String>& names)
{
    std::vector<std::string> out;
    for (const auto& name : names)
        out.push_back(name.str());
    return out;
}

} // namespace

TEST(EngineMonitoring, RunsTheStartupAndShutdownStepsAndPersistsHiddenItems)
{
    const std::string exePath = test::workingPath("engine-monitoring.exe");
    const std::string iniPath = test::workingPath("engine-monitoring.ini");
    // A file left by an earlier run is removed before the store opens; names stored in it would
    // add to the hidden list checked below.
    deleteFile(iniPath.c_str());
    SettingsStore settings;
    ASSERT_EQ(1, settings.open(SettingsMode::IniFile, kSettingsKeyPath, exePath.c_str()));
    // Stored before the engine exists, so that names() can return "DNS" only by loading it. The
    // entry is the value's name; the number 0 does not show up in the list.
    ASSERT_EQ(1, settings.setInt("DNS", 0, kHideSection));

    fakes::Journal journal;
    fakes::FakePlatform platform(&journal);
    // The same six bytes appear in this frame and in the adapter entry below. They are all that
    // the two entries have in common, as the names differ.
    platform.frames.push_back({"eth", {2, 0, 0, 0, 0, 1}});
    fakes::FakeAdapterSource adapters;
    adapters.adapters.push_back({{2, 0, 0, 0, 0, 1}, "Ethernet card", "LAN", {"192.0.2.7"}});
    fakes::FakeCounterFactory counters;
    CaptureServices services;
    services.platform = &platform;
    services.adapters = &adapters;
    services.counters = &counters;
    {
        // The inner block destroys the engine before the fakes and the settings it was given, and
        // lets the journal be read after shutdown.
        EngineMonitoring monitoring(services, settings);
        monitoring.applyFlags(option_flag::kNoProcessNames);
        monitoring.startModel();
        monitoring.startCapture();
        monitoring.createMeters();
        monitoring.refreshAddresses();
        std::vector<std::uint32_t> flags;
        std::string address;
        {
            // The shared lock is held while the objects are walked. Results are copied into
            // locals, so the expectations run after its release.
            SharedLock lock(monitoring.model().objects());
            monitoring.model().objects().forEach([&](const MonitorObject& object) {
                flags.push_back(object.flags);
                if (object.adapter)
                    address = object.addressText.str();
            });
        }
        EXPECT_EQ((std::vector<std::uint32_t>{6, 3, 2}), flags); // CPU, disk, the adapter
        EXPECT_EQ("192.0.2.7", address);
        EXPECT_EQ(option_flag::kNoProcessNames, monitoring.model().flags());

        EXPECT_EQ((std::vector<std::string>{"DNS"}), asStrings(monitoring.names()));
        // A second name is hidden so that the list after unhide is not empty: just "DNS" may go,
        // and "HTTP" has to stay.
        monitoring.manager().hiddenItems().hideItem("HTTP");
        monitoring.unhide("dns"); // case does not matter; the list is saved at once
        EXPECT_EQ((std::vector<std::string>{"HTTP"}), asStrings(monitoring.names()));
        // Read back through the same store while capture still runs, so a save made only at
        // shutdown would fail here.
        std::vector<String> stored;
        SettingsSections(settings).valueNames(kHideSection, stored);
        EXPECT_EQ((std::vector<std::string>{"HTTP"}), asStrings(stored));

        monitoring.stopCapture();
        monitoring.stopModel();
    }
    EXPECT_NE(std::string::npos, journal.joined().find("bind;"));
    EXPECT_NE(std::string::npos, journal.joined().find("unbind;"));
    deleteFile(iniPath.c_str());
}

} // namespace nivo
