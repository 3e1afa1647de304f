// The machine identity's sources on Windows: registry, the Windows volume, WMI.
#include "crash/machine_id.h"

#include "base/platform_info.h"
#include "base/registry_key.h"
#include "crash/wmi_query_win32.h"

#include <windows.h>

#include <string>

namespace nivo {

namespace {

// The registry readers keep a key that cannot be opened (-1) apart from a missing value (0). The
// SCSI scan in MachineId depends on that difference to know where a bus ends.
class WindowsMachineIdSystem final : public MachineIdSystem {
public:
    bool isNtFamily() override
    {
        VersionFacts facts;
        return readVersionFacts(facts, false) && facts.platformId == VER_PLATFORM_WIN32_NT;
    }
    // The qualifier reaches the free function; without it the name would find this member, which
    // would call itself.
    bool isWine() override { return nivo::isWine() != 0; }
    int readText(const char* key, const char* value, bool view64, String& text) override
    {
        const RegistryKey registry(HKEY_LOCAL_MACHINE, key, KEY_QUERY_VALUE | (view64 ? KEY_WOW64_64KEY : 0));
        if (!registry.isOpen())
            return -1;
        // Read into a local first, so text stays untouched on failure; networkByte relies on that.
        std::string read;
        if (!registry.readText(value, read))
            return 0;
        text.assign(read);
        return 1;
    }
    int readBinary(const char* key, const char* value, std::uint8_t* bytes, std::size_t size) override
    {
        const RegistryKey registry(HKEY_LOCAL_MACHINE, key);
        if (!registry.isOpen())
            return -1;
        return registry.readBinary(value, bytes, static_cast<DWORD>(size)) ? 1 : 0;
    }
    int readNumber(const char* key, const char* value, std::uint32_t& number) override
    {
        const RegistryKey registry(HKEY_LOCAL_MACHINE, key);
        if (!registry.isOpen())
            return -1;
        DWORD read = 0;
        if (!registry.readNumber(value, read))
            return 0;
        number = read;
        return 1;
    }
    bool reportedVersion(unsigned& major, unsigned& minor) override
    {
        VersionFacts facts;
        if (!readVersionFacts(facts, false))
            return false;
        major = facts.major;
        minor = facts.minor;
        return true;
    }
    bool windowsVolumeSerial(std::uint32_t& serial) override
    {
        char directory[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
        // GetWindowsDirectoryA returns 0 on failure and the needed size when the buffer is too
        // small. Fewer than 3 characters cannot hold a drive root, and the cut below needs index 3
        // to lie within the path or on its terminating zero.
        if (length < 3 || length >= MAX_PATH)
            return false;
        directory[3] = '\0'; // the root of its drive, "C:\"
        // No "insert a disk" box when the drive is removable and empty.
        const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
        DWORD value = 0;
        const BOOL ok = GetVolumeInformationA(directory, nullptr, 0, &value, nullptr, nullptr, nullptr, 0);
        // The error mode belongs to the whole process, so it is put back at once, whether or not
        // the query succeeded.
        SetErrorMode(previous);
        // Becomes 0 when the query fails; callers must go by the return value.
        serial = value;
        return ok != FALSE;
    }
    bool wmiText(const char* nameSpace, const char* query, const char* property, String& text) override
    {
        return WmiQuery::firstText(nameSpace, query, property, text);
    }
};

} // namespace

std::unique_ptr<MachineIdSystem> makeMachineIdSystem()
{
    return std::make_unique<WindowsMachineIdSystem>();
}

} // namespace nivo
