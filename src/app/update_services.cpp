/*
 * Connects the update check to the settings store, the executable's path and the machine identity.
 * programUpdateServices only hands out callables, so no store is opened and no identity read until
 * they are called. A store opened through them is a StoreSettings of its own, separate from the
 * one configuredUpdateUrl reads the host from.
 */
#include "app/update_services.h"

#include "base/module.h"
#include "crash/machine_id.h"
#include "settings/settings_store.h"

namespace nivo {

namespace {

class StoreSettings final : public UpdateSettings {
public:
    int open(bool portable, const char* keyPath)
    {
        const String executable = modulePath();
        return store_.open(portable ? SettingsMode::IniFile : SettingsMode::Registry, keyPath,
                           executable.c_str());
    }

    std::int32_t getInt(const char* name, std::int32_t defaultValue) override
    {
        return store_.getInt(name, defaultValue);
    }
    // The store reports success as a number; nonzero becomes true.
    bool setInt(const char* name, std::int32_t value) override { return store_.setInt(name, value) != 0; }
    bool getString(const char* name, String& output) override
    {
        return store_.getString(name, output, "") != 0;
    }
    bool setString(const char* name, const char* text) override { return store_.setString(name, text) != 0; }

private:
    SettingsStore store_;
};

} // namespace

String configuredUpdateUrl(SettingsStore* settings)
{
    String host;
    // Without a store the host stays empty, and updateUrl gets an empty text.
    if (settings)
        settings->getString(kUpdateHostValue, host, "");
    host.trim();
    return updateUrl(host.c_str());
}

std::unique_ptr<UpdateSettings> openUpdateSettings(bool portable, bool currentUserRoot, const char* keyPath)
{
    // Both conditions are checked before a store is created, so a refusal opens nothing.
    if (!currentUserRoot || !keyPath)
        return nullptr;
    auto settings = std::make_unique<StoreSettings>();
    // A store that failed to open is destroyed here; the caller gets an opened one or null.
    if (!settings->open(portable, keyPath))
        return nullptr;
    return settings;
}

UpdateServices programUpdateServices()
{
    UpdateServices services;
    services.openSettings = openUpdateSettings;
    services.machineIdText = [] {
        String text;
        machineIdText(text, kMachineIdForUpdateQuery);
        return text;
    };
    return services;
}

} // namespace nivo
