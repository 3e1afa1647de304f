#include "crash/crash_platform_win32.h"

#include "base/dynamic_library.h"

namespace nivo::crash_platform {

bool versionInfo(OSVERSIONINFOA& info)
{
    info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) != FALSE;
}

bool isNtFamily()
{
    OSVERSIONINFOA info;
    return versionInfo(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool isWine()
{
    const DynamicLibrary ntdll("ntdll.dll");
    return ntdll.symbol("wine_get_version") != nullptr;
}

bool isWow64()
{
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    const DynamicLibrary kernel("kernel32.dll");
    const auto function = kernel.function<IsWow64ProcessFunction>("IsWow64Process");
    BOOL wow64 = FALSE;
    return function && function(GetCurrentProcess(), &wow64) && wow64;
}

OperatingSystemFacts operatingSystemFacts(const String& name)
{
    OperatingSystemFacts facts;
    facts.name = name;
    OSVERSIONINFOA info;
    if (versionInfo(info)) {
        facts.major = info.dwMajorVersion;
        facts.minor = info.dwMinorVersion;
        facts.build = info.dwBuildNumber;
        facts.servicePack.assign(info.szCSDVersion);
        facts.ntFamily = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    }
    facts.wow64 = isWow64();
    facts.wine = isWine();
    return facts;
}

}  // namespace nivo::crash_platform
