// There is no Windows version to report natively: the code is 0 and the name "unknown 0x0".
#include "base/platform_info.h"

namespace nivo {

bool readVersionFacts(VersionFacts& facts, bool /*unused*/)
{
    facts = VersionFacts{};
    return false;
}

std::uint32_t commonControlsVersion()
{
    return 0;
}

int isWow64(void* /*unused*/)
{
    return 0;
}

int isWine()
{
    return 0;
}

} // namespace nivo
