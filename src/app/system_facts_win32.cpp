/*
 * Asks Windows and the common-controls library for their versions at run time; a failed query
 * gives zeros instead of an error.
 */
#include "app/system_facts.h"

#include "base/dynamic_library.h"

#include <windows.h>

#include <shlwapi.h>

namespace nivo {

WindowsVersion windowsVersion()
{
    // GetVersionExA reads the size field first and refuses a structure without it.
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    WindowsVersion version;
    if (!GetVersionExA(&info))
        return version;
    version.major = info.dwMajorVersion;
    version.minor = info.dwMinorVersion;
    version.windows9x = info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
    return version;
}

std::uint32_t commonControlsMajorVersion()
{
    DynamicLibrary commonControls("comctl32.dll");
    // The export is looked up at run time, so a library without it yields 0.
    auto getVersion = commonControls.function<DLLGETVERSIONPROC>("DllGetVersion");
    if (getVersion == nullptr)
        return 0;
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;
    return SUCCEEDED(getVersion(&info)) ? info.dwMajorVersion : 0;
}

}  // namespace nivo
