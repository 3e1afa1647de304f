// Linux has no system internet API: every transfer fails at binding, as on a Windows system
// without wininet.dll.
#include "http/internet_api.h"

namespace nivo {

std::unique_ptr<InternetApi> makePlatformInternetApi()
{
    return nullptr;
}

} // namespace nivo
