// The stand-in on Linux: the machine's D-Bus/systemd identity plays the product id, the kernel
// release the version; there is no volume serial, WMI or registry.
#include "crash/machine_id.h"

#include "base/file.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace nivo {

namespace {

class LinuxMachineIdSystem final : public MachineIdSystem {
public:
    bool isNtFamily() override { return true; }
    bool isWine() override { return false; }
    int readText(const char* key, const char* value, bool /*view64*/, String& text) override
    {
        if (std::strcmp(key, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion") != 0 ||
            std::strcmp(value, "ProductId") != 0) {
            return -1;
        }
        std::string contents;
        if (!readWholeFile("/etc/machine-id", contents))
            return 0;
        text.assign(contents);
        text.trim();
        return text.empty() ? 0 : 1;
    }
    int readBinary(const char* /*key*/, const char* /*value*/, std::uint8_t* /*bytes*/,
                   std::size_t /*size*/) override
    {
        return -1;
    }
    int readNumber(const char* /*key*/, const char* /*value*/, std::uint32_t& /*number*/) override
    {
        return -1;
    }
    bool reportedVersion(unsigned& major, unsigned& minor) override
    {
        utsname name{};
        return uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2;
    }
    bool windowsVolumeSerial(std::uint32_t& /*serial*/) override { return false; }
    bool wmiText(const char* /*nameSpace*/, const char* /*query*/, const char* /*property*/,
                 String& /*text*/) override
    {
        return false;
    }
};

} // namespace

std::unique_ptr<MachineIdSystem> makeMachineIdSystem()
{
    return std::make_unique<LinuxMachineIdSystem>();
}

} // namespace nivo
