/*
 * Passes each enumeration its part of the shared binding_, netMon() for the frame captures and
 * names() for the raw sockets, as it stands at the call.
 */
#include "capture/windows_capture_platform.h"

#include "capture/net_mon_capture.h"
#include "capture/raw_socket_capture.h"

namespace nivo {

bool WindowsCapturePlatform::enumerateFrameCaptures(ObjectList<FrameCapture>& captures)
{
    return enumerateNetMonCaptures(captures, binding_.netMon());
}

bool WindowsCapturePlatform::enumeratePacketCaptures(ObjectList<PacketCapture>& captures)
{
    return enumerateRawCaptures(captures, binding_.names());
}

}  // namespace nivo
