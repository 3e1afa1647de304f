#pragma once
// The network component "MS_NetMon" (the Network Monitor driver) through the network configuration
// interfaces (Windows only): installed when missing, removed again at exit when this run installed it.
#include <windows.h>
#include <objbase.h>

struct INetCfg;

namespace nivo {

class NetMonComponent {
public:
    // Makes the configuration object (CoCreateInstance of CNetCfg); tests pass their own.
    using Create = HRESULT (*)(INetCfg** netCfg);

    explicit NetMonComponent(Create create = nullptr);

    // 1 when the component is present afterwards; installedNow is set when this call installed it.
    int ensureInstalled(bool& installedNow);
    void uninstall();

private:
    Create create_;
};

}  // namespace nivo
