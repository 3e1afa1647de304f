// The machine identity's sources on Windows: registry, the Windows volume, WMI.
#include "crash/machine_id.h"

#include "crash/crash_platform_win32.h"
#include "crash/registry_reader_win32.h"
#include "crash/wmi_query_win32.h"

#include <windows.h>

#include <cstdio>
#include <functional>

namespace nivo {

namespace {

// Opens the key under HKEY_LOCAL_MACHINE; -1 when it cannot be opened.
int readValue(const char* key, REGSAM view, const std::function<int(const RegistryReader&)>& read)
{
    const RegistryReader reader(HKEY_LOCAL_MACHINE, key, view);
    return reader.isOpen() ? read(reader) : -1;
}

class WindowsMachineIdSystem final : public MachineIdSystem {
public:
    bool isNtFamily() override { return crash_platform::isNtFamily(); }
    bool isWine() override { return crash_platform::isWine(); }
    int readText(const char* key, const char* value, bool view64, String& text) override
    {
        return readValue(key, view64 ? KEY_WOW64_64KEY : 0,
                         [&](const RegistryReader& reader) { return reader.text(value, text); });
    }
    int readBinary(const char* key, const char* value, std::uint8_t* bytes, std::size_t size) override
    {
        return readValue(key, 0, [&](const RegistryReader& reader) { return reader.binary(value, bytes, size); });
    }
    int readNumber(const char* key, const char* value, std::uint32_t& number) override
    {
        return readValue(key, 0, [&](const RegistryReader& reader) { return reader.number(value, number); });
    }
    bool reportedVersion(unsigned& major, unsigned& minor) override
    {
        OSVERSIONINFOA info;
        if (!crash_platform::versionInfo(info))
            return false;
        major = info.dwMajorVersion;
        minor = info.dwMinorVersion;
        return true;
    }
    bool windowsVolumeSerial(std::uint32_t& serial) override
    {
        char directory[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
        if (length < 3 || length >= MAX_PATH)
            return false;
        directory[3] = '\0';  // the root of its drive, "C:\"
        // No "insert a disk" box when the drive is removable and empty.
        const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
        DWORD value = 0;
        const BOOL ok = GetVolumeInformationA(directory, nullptr, 0, &value, nullptr, nullptr, nullptr, 0);
        SetErrorMode(previous);
        serial = value;
        return ok != FALSE;
    }
    bool wmiText(const char* nameSpace, const char* query, const char* property, String& text) override
    {
        return WmiQuery::firstText(nameSpace, query, property, text);
    }
};

}  // namespace

std::unique_ptr<MachineIdSystem> makeMachineIdSystem()
{
    return std::make_unique<WindowsMachineIdSystem>();
}

}  // namespace nivo
