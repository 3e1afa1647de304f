// Linux has no update layer: the updater's downloads are Windows programs.
#include "update/auto_updater.h"

namespace nivo {

// By value for the Windows layer, which keeps them.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::unique_ptr<UpdatePlatform> makePlatformUpdatePlatform(UpdateServices /*services*/)
{
    return nullptr;
}

} // namespace nivo
