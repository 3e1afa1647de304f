#pragma once
// The capture platform of Windows (Windows only): the network binding, the "MS_NetMon" component and
// the two backends' enumerations.
#include "capture/capture_backend.h"
#include "capture/net_mon_component.h"
#include "capture/network_binding.h"

namespace nivo {

class WindowsCapturePlatform final : public CapturePlatform {
public:
    explicit WindowsCapturePlatform(NetMonComponent::Create createNetCfg = nullptr) : component_(createNetCfg) {}

    int startBinding() override { return binding_.start(); }
    void stopBinding() override { binding_.stop(); }
    int ensureFrameComponent(bool& installedNow) override { return component_.ensureInstalled(installedNow); }
    void removeFrameComponent() override { component_.uninstall(); }
    bool enumerateFrameCaptures(ObjectList<FrameCapture>& captures) override;
    bool enumeratePacketCaptures(ObjectList<PacketCapture>& captures) override;

    NetworkBinding& binding() { return binding_; }

private:
    NetworkBinding binding_;
    NetMonComponent component_;
};

}  // namespace nivo
