#include "crash/crash_platform_win32.h"

#include "base/dynamic_library.h"
#include "crash/registry_reader_win32.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstring>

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

namespace nivo::crash_platform {

namespace {

// The clock the system reports through NtQuerySystemInformation class 43: a 32-bit value at byte 4
// of a 15-byte answer, in Hz. 0 when the query fails.
unsigned systemReportedMegahertz()
{
    using NtQuerySystemInformationFunction = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const DynamicLibrary ntdll("ntdll.dll");
    const auto query = ntdll.function<NtQuerySystemInformationFunction>("NtQuerySystemInformation");
    unsigned char answer[15] = {};
    if (!query || query(43, answer, sizeof answer, nullptr) != 0)
        return 0;
    std::uint32_t hertz = 0;
    std::memcpy(&hertz, answer + 4, sizeof hertz);
    return hertz / 1000000u;
}

bool hasTimeStampCounter()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & (1u << 4)) != 0;
}

// The time-stamp counter's advance across a short sleep, per microsecond of the performance counter.
unsigned measuredMegahertz()
{
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    LARGE_INTEGER end{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        return 0;
    QueryPerformanceCounter(&start);
    const unsigned long long ticksBefore = __rdtsc();
    Sleep(1);
    const unsigned long long ticksAfter = __rdtsc();
    QueryPerformanceCounter(&end);
    const long long microseconds = (end.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart;
    return microseconds > 0 ? static_cast<unsigned>((ticksAfter - ticksBefore) / microseconds) : 0;
}

}  // namespace

std::vector<ProcessorFacts> processorFacts(bool ntFamily)
{
    std::vector<ProcessorFacts> processors;
    const unsigned reported = systemReportedMegahertz();
    for (unsigned number = 0;; ++number) {
        char path[80];
        std::snprintf(path, sizeof path, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%u", number);
        const RegistryReader key(HKEY_LOCAL_MACHINE, path);
        if (!key.isOpen())
            break;
        ProcessorFacts processor;
        key.text(ntFamily ? "ProcessorNameString" : "Identifier", processor.name);
        processor.name.trim();
        key.text("VendorIdentifier", processor.vendor);
        processor.vendor.trim();
        if (ntFamily)
            key.text("Identifier", processor.identifier);
        std::uint32_t megahertz = 0;
        key.number("~MHz", megahertz);
        processor.megahertz = reported != 0 ? reported : megahertz;
        if (processor.megahertz == 0 && hasTimeStampCounter())
            processor.megahertz = measuredMegahertz();
        processors.push_back(std::move(processor));
    }
    return processors;
}

CivilTime localTimeOf(std::uint32_t seconds)
{
    constexpr unsigned long long kSecondsFrom1601To1970 = 11644473600ULL;
    const unsigned long long ticks = (seconds + kSecondsFrom1601To1970) * 10000000ULL;
    FILETIME universal{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME local{};
    SYSTEMTIME time{};
    if (!FileTimeToLocalFileTime(&universal, &local) || !FileTimeToSystemTime(&local, &time))
        return {};
    return {time.wDay, time.wMonth, time.wYear, time.wHour, time.wMinute, time.wSecond};
}

}  // namespace nivo::crash_platform
