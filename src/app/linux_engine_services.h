#pragma once
// Every operating-system service of the traffic engine on Linux in one place: the capture side from
// the Linux capture layer and the counters of the meters.
#include "capture/capture_manager.h"
#include "capture/linux_capture_platform.h"
#include "capture/linux_port_owners.h"
#include "meters/linux_perf_counters.h"

namespace nivo {

struct LinuxEngineServices {
    CaptureServices services(UserMessages* messages, PanelNotifier* panel = nullptr)
    {
        CaptureServices result;
        result.platform = &platform;
        result.adapters = &adapters;
        result.counters = &counters;
        result.owners = &owners;
        result.processNames = &owners;
        result.messages = messages;
        result.panel = panel;
        return result;
    }

    LinuxCapturePlatform platform;
    LinuxAdapterSource adapters;
    LinuxPerfCounterFactory counters;
    LinuxPortOwners owners; // the /proc tables until started
};

} // namespace nivo
