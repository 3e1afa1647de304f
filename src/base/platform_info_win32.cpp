/*
 * Collects what Windows reports about itself and answers a few run-time questions by probing
 * system libraries. readVersionFacts starts from cleared facts, copies in the version structure
 * and, when editions are asked for, has readEditionFacts add system metrics and registry values.
 * The remaining functions look up an export by name when called, so a system without it gives 0
 * instead of keeping the program from loading. No state is kept between calls.
 */
#include "base/platform_info.h"

#include "base/dynamic_library.h"
#include "base/registry_key.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace nivo {

namespace {

void readEditionFacts(VersionFacts& facts)
{
    // GetSystemMetrics returns 0 for an index it does not know, so older systems read as false
    // here.
    facts.starter = GetSystemMetrics(SM_STARTER) != 0;
    facts.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
    facts.tabletPc = GetSystemMetrics(SM_TABLETPC) != 0;
    facts.mediaCenter = GetSystemMetrics(SM_MEDIACENTER) != 0;
    facts.remoteSession = GetSystemMetrics(SM_REMOTESESSION) != 0;

    DWORD installed = 0;
    // The order matters: `installed` is tested only after a REG_DWORD was really read into it.
    facts.fundamentalsInstalled =
        RegistryKey(HKEY_LOCAL_MACHINE, "SYSTEM\\WPA\\Fundamentals").readNumber("Installed", installed) &&
        installed == 1;

    const std::string ident =
        RegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Media Center")
            .readText("Ident");
    unsigned major = 0;
    unsigned minor = 0;
    // One converted number is enough: "5.1" and "5" both give 5, while a missing value leaves the
    // major at 0.
    if (std::sscanf(ident.c_str(), "%u.%u", &major, &minor) >= 1)
        facts.mediaCenterIdentMajor = major;

    // For this key and the next, presence alone is the answer; no value is read.
    facts.peBuilder =
        RegistryKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\PE Builder").isOpen();
    facts.miniNt = RegistryKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\MiniNT").isOpen();
    facts.productTypeText =
        RegistryKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions")
            .readText("ProductType");
}

} // namespace

bool readVersionFacts(VersionFacts& facts, bool withEditions)
{
    facts = VersionFacts{};
    OSVERSIONINFOEXA info{};
    // The plain structure (148 bytes) works everywhere; the extended one (156) adds suite and product
    // type but is refused by systems older than NT 4.0 SP6.
    info.dwOSVersionInfoSize = withEditions ? sizeof(OSVERSIONINFOEXA) : sizeof(OSVERSIONINFOA);
    static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)))
        return false;
    facts.valid = true;
    facts.major = info.dwMajorVersion;
    facts.minor = info.dwMinorVersion;
    facts.build = info.dwBuildNumber;
    facts.platformId = info.dwPlatformId;
    // The search for the NUL is bounded by the field, so a text that fills it completely is taken
    // whole.
    const void* end = std::memchr(info.szCSDVersion, '\0', sizeof info.szCSDVersion);
    facts.servicePack.assign(info.szCSDVersion, end ? static_cast<const char*>(end) - info.szCSDVersion
                                                    : sizeof info.szCSDVersion);
    if (withEditions) {
        facts.suiteMask = info.wSuiteMask;
        facts.productType = info.wProductType;
        readEditionFacts(facts);
    }
    return true;
}

std::uint32_t commonControlsVersion()
{
    struct DllVersionInfo { // DLLVERSIONINFO, 20 bytes
        DWORD size;
        DWORD major;
        DWORD minor;
        DWORD build;
        DWORD platform;
    };
    using DllGetVersionFn = HRESULT(CALLBACK*)(DllVersionInfo*);
    DynamicLibrary library("comctl32.dll");
    const auto getVersion = library.function<DllGetVersionFn>("DllGetVersion");
    if (!getVersion)
        return 0;
    DllVersionInfo info{};
    // The library reads the size to learn which structure it was given, so it must be set before
    // the call.
    info.size = sizeof info;
    if (FAILED(getVersion(&info)))
        return 0;
    // Version 5.82 becomes 5 * 65536 + 82 = 327762, so two versions compare as plain numbers.
    return info.major * 65536 + info.minor;
}

int isWow64(void* process)
{
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);
    DynamicLibrary kernel("kernel32.dll");
    const auto isWow64Process = kernel.function<IsWow64ProcessFn>("IsWow64Process");
    BOOL wow64 = FALSE;
    // A null process means the current one. A 64-bit process also yields 0, so 0 does not prove a
    // 32-bit Windows.
    if (!isWow64Process || !isWow64Process(process ? process : GetCurrentProcess(), &wow64))
        return 0;
    return wow64 ? 1 : 0;
}

int isWine()
{
    // The result is a pointer to Wine's version text; only whether it exists matters.
    using WineGetVersionFn = const char*(CDECL*)();
    DynamicLibrary ntdll("ntdll.dll");
    const auto wineGetVersion = ntdll.function<WineGetVersionFn>("wine_get_version");
    return (wineGetVersion && wineGetVersion()) ? 1 : 0;
}

} // namespace nivo
