/*
 * Wires the Windows services together and classifies the systems that cannot capture.
 */
#include "app/windows_engine_services.h"

#include "base/platform_info.h"

namespace nivo {

// Members are built in declaration order: platform_ comes first because the other two take parts
// of its binding.
WindowsEngineServices::WindowsEngineServices()
    : mibAgent_(platform_.binding().snmp()), adapters_(platform_.binding().ipHelper(), mibAgent_)
{
}

// The result holds pointers into this object and must not be used after it is gone.
CaptureServices WindowsEngineServices::services()
{
    CaptureServices services;
    services.platform = &platform_;
    services.adapters = &adapters_;
    services.counters = &counters_;
    services.owners = &owners_;
    services.processNames = &processNames_;
    services.legacySystem = isLegacyCaptureSystem(platformCode());
    return services;
}

bool isLegacyCaptureSystem(PlatformCode code)
{
    const auto low = static_cast<std::uint32_t>(code);
    // The code is a set of bits; either family's bit is enough.
    return (low & platform::kWin9x) != 0 || (low & platform::kNt4) != 0;
}

} // namespace nivo
