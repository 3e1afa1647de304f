#pragma once
// The few facts about the running Windows that crash reporting and the machine identity need.
#include "crash/crash_report_text.h"

#include <windows.h>

#include <vector>

namespace nivo::crash_platform {

// GetVersionExA with the basic structure; false when it fails.
bool versionInfo(OSVERSIONINFOA& info);
bool isNtFamily();
// Running under Wine: ntdll exports wine_get_version.
bool isWine();
// A 32-bit process on 64-bit Windows (IsWow64Process, looked up at run time).
bool isWow64();

// Version numbers, service pack and the flags of the platform line. The name is given by the caller.
OperatingSystemFacts operatingSystemFacts(const String& name);

// Every processor of the registry's CentralProcessor list, with its clock.
std::vector<ProcessorFacts> processorFacts(bool ntFamily);

// A time stamp (seconds since 1970, UTC) as local date and time.
CivilTime localTimeOf(std::uint32_t seconds);

}  // namespace nivo::crash_platform
