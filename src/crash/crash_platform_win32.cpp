/*
 * Gathers the facts about the running Windows that the crash text prints, from version calls, the
 * registry and processor counters. A query that fails mostly leaves a zero or a default in the
 * record instead of stopping the report. The processor clock has three sources, which are
 * collected here and ranked by `processorMegahertz`; the measurement is handed over as a function,
 * so that its sleep is spent only when the other sources give nothing.
 */
#include "crash/crash_platform_win32.h"

#include "base/dynamic_library.h"
#include "base/platform_info.h"
#include "base/registry_key.h"
#include "base/text_format.h"

#include <windows.h>

#include <cpuid.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace nivo::crash_platform {

namespace {

// The clock the system reports through NtQuerySystemInformation class 43: a 32-bit value at byte 4
// of a 15-byte answer, in Hz. 0 when the query fails.
std::uint32_t systemReportedHertz()
{
    using NtQuerySystemInformationFunction = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    // The library object has to outlive the call through `query`.
    const DynamicLibrary ntdll("ntdll.dll");
    const auto query = ntdll.function<NtQuerySystemInformationFunction>("NtQuerySystemInformation");
    unsigned char answer[15] = {};
    if (!query || query(43, answer, sizeof answer, nullptr) != 0)
        return 0;
    std::uint32_t hertz = 0;
    // The value is copied out bytewise because a byte array promises no alignment for a 32-bit
    // read.
    std::memcpy(&hertz, answer + 4, sizeof hertz);
    return hertz;
}

bool hasTimeStampCounter()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Bit 4 of EDX in CPUID leaf 1 reports the counter; `__get_cpuid` gives 0 when the processor
    // lacks that leaf.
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
    // With a frequency of 10,000,000, an advance of 20,000 is 2,000 microseconds; 6,000,000 ticks
    // in that time give 3,000 MHz. The sleep may last longer than asked, which does no harm since
    // the real time is measured.
    const long long microseconds = (end.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart;
    return microseconds > 0 ? static_cast<unsigned>((ticksAfter - ticksBefore) / microseconds) : 0;
}

String registryText(const RegistryKey& key, const char* name, bool trimmed)
{
    std::string text;
    key.readText(name, text);
    String value(text);
    if (trimmed)
        value.trim();
    return value;
}

} // namespace

OperatingSystemFacts operatingSystemFacts(const String& name)
{
    OperatingSystemFacts facts;
    facts.name = name;
    VersionFacts version;
    // If the version cannot be read, the numbers stay 0 and `ntFamily` keeps its default of true.
    if (readVersionFacts(version, false)) {
        facts.major = version.major;
        facts.minor = version.minor;
        facts.build = version.build;
        facts.servicePack.assign(version.servicePack);
        facts.ntFamily = version.platformId == VER_PLATFORM_WIN32_NT;
    }
    facts.wow64 = isWow64() != 0;
    facts.wine = isWine() != 0;
    return facts;
}

std::vector<ProcessorFacts> processorFacts(bool ntFamily)
{
    std::vector<ProcessorFacts> processors;
    const std::uint32_t reported = systemReportedHertz();
    // Reading the counter on a processor without one would fault, so `measure` is then left empty
    // and never called.
    const std::function<unsigned()> measure =
        hasTimeStampCounter() ? std::function<unsigned()>(measuredMegahertz) : nullptr;
    // The keys are numbered from 0, and the first number without a key ends the list.
    for (unsigned number = 0;; ++number) {
        char path[80];
        std::snprintf(path, sizeof path, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%u", number);
        const RegistryKey key(HKEY_LOCAL_MACHINE, path);
        if (!key.isOpen())
            break;
        ProcessorFacts processor;
        processor.name = registryText(key, ntFamily ? "ProcessorNameString" : "Identifier", true);
        processor.vendor = registryText(key, "VendorIdentifier", true);
        // Outside the NT family "Identifier" has already served as the name, so this field stays
        // empty rather than repeat it.
        if (ntFamily)
            processor.identifier = registryText(key, "Identifier", false);
        DWORD megahertz = 0;
        key.readNumber("~MHz", megahertz);
        processor.megahertz = processorMegahertz(megahertz, reported, measure);
        processors.push_back(std::move(processor));
    }
    return processors;
}

CivilTime localTimeOf(std::uint32_t seconds)
{
    SystemTime time;
    if (!systemTimeFromUnix(seconds, true, time))
        return {};
    // The values are matched by position to the members of CivilTime, so day comes before month
    // and year.
    return {time.day, time.month, time.year, time.hour, time.minute, time.second};
}

} // namespace nivo::crash_platform
