// Linux has no update layer: the updater's downloads are Windows programs.
#include "update/auto_updater.h"

namespace nivo {

std::unique_ptr<UpdatePlatform> makePlatformUpdatePlatform(UpdateServices /*services*/)
{
    return nullptr;
}

} // namespace nivo
