#pragma once
// What the debug text says about the running Windows: version, platform flags, processors, local times.
#include "crash/crash_report_text.h"

#include <cstdint>
#include <vector>

namespace nivo::crash_platform {

// Version numbers, service pack and the flags of the platform line, with the given system name.
OperatingSystemFacts operatingSystemFacts(const String& name);

// Every processor of the registry's CentralProcessor list, with its clock.
std::vector<ProcessorFacts> processorFacts(bool ntFamily);

// A time stamp (seconds since 1970, UTC) as local date and time.
CivilTime localTimeOf(std::uint32_t seconds);

} // namespace nivo::crash_platform
