#include "settings/settings_store.h"

namespace nivo {

// There is no registry on Linux; the file form is the only storage there.
std::unique_ptr<SettingsBackend> makeRegistrySettings(const char* /*keyPath*/)
{
    return nullptr;
}

} // namespace nivo
