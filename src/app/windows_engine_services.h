#pragma once
// Every operating-system service of the traffic engine on Windows in one place (Windows only): the
// application owns one, hands `services()` to the capture manager and `addressWatcher()` to the
// traffic model, and keeps it alive until both have stopped.
#include "base/platform_info.h"
#include "capture/capture_manager.h"
#include "capture/ip_helper_port_owners.h"
#include "capture/windows_adapter_source.h"
#include "capture/windows_address_watcher.h"
#include "capture/windows_capture_platform.h"
#include "capture/windows_process_names.h"
#include "meters/pdh_counter_query.h"

namespace nivo {

class WindowsEngineServices {
public:
    WindowsEngineServices();
    WindowsEngineServices(const WindowsEngineServices&) = delete;
    WindowsEngineServices& operator=(const WindowsEngineServices&) = delete;

    // The system's part of the capture manager's services; the settings, the panel and the message
    // seam belong to the application and are added by it.
    CaptureServices services();
    AddressWatcher& addressWatcher() { return watcher_; }
    PerfCounterFactory& counters() { return counters_; }
    WindowsCapturePlatform& platform() { return platform_; }

private:
    WindowsCapturePlatform platform_;
    InetMibAgent mibAgent_;
    WindowsAdapterSource adapters_;
    PdhCounterFactory counters_;
    IpHelperPortOwners owners_;
    WindowsProcessImageNames processNames_;
    WindowsAddressWatcher watcher_;
};

// Windows 95, 98, Me and NT 4.0 cannot capture at all; the capture manager says so instead of
// asking for administrator rights.
bool isLegacyCaptureSystem(PlatformCode code);

} // namespace nivo
