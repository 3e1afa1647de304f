/*
 * Reduces values read through a MachineIdSystem to eight bytes and prints them as four hexadecimal
 * words. machineIdText makes the system object, compute gathers the bytes from their sources, and
 * fromBytes appends the check byte. A source that fails does not stop the others, so compute has
 * no failure result. The order of the sources and the way each value is folded decide the text, so
 * changing either gives the same machine another identity.
 */
#include "crash/machine_id.h"

#include <cstdio>

namespace nivo {

namespace {

constexpr const char* kNtVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr std::size_t kHardwareAddressSize = 6;

// Only the low 8 bits of the sum are kept: a sum of 300 gives 44.
std::uint8_t sumOf(const String& text)
{
    unsigned sum = 0;
    for (const char c : text.view())
        sum += static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(sum);
}

// The order of the bytes does not matter and equal ones cancel out: 0x12, 0x34, 0x12 gives 0x34.
std::uint8_t xorOf(const std::uint8_t* bytes, std::size_t count)
{
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value ^= bytes[i];
    return value;
}

bool readProductId(MachineIdSystem& system, String& text)
{
    // The NT family needs the 64-bit view, because Windows redirects a 32-bit program's SOFTWARE
    // keys to a separate branch.
    if (system.isNtFamily())
        return system.readText(kNtVersionKey, "ProductId", true, text) == 1;
    return system.readText(kVersionKey, "ProductId", false, text) == 1;
}

// The disk identity from the disk driver's list of devices; false when none of them could be read.
bool sumDiskEnum(MachineIdSystem& system, unsigned& sum)
{
    constexpr const char* kDiskEnum = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
    std::uint32_t count = 0;
    if (system.readNumber(kDiskEnum, "Count", count) != 1)
        return false;
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%u", i);
        String value;
        if (system.readText(kDiskEnum, name, false, value) != 1)
            continue;
        sum += sumOf(value);
        any = true;
    }
    // Tells "nothing read" apart from a sum that happens to be 0; a count of 0 also ends here as
    // false and sends diskByte to the SCSI keys.
    return any;
}

// The identifiers of the SCSI devices' first logical units; a target that cannot be opened ends its bus.
unsigned sumScsiIdentifiers(MachineIdSystem& system)
{
    unsigned sum = 0;
    for (unsigned port = 0; port < 10; ++port) {
        for (unsigned bus = 0; bus < 10; ++bus) {
            for (unsigned target = 0; target < 10; ++target) {
                char key[160];
                std::snprintf(
                    key, sizeof key,
                    "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port %u\\Scsi Bus %u\\Target Id %u\\Logical Unit Id 0",
                    port, bus, target);
                String identifier;
                const int read = system.readText(key, "Identifier", false, identifier);
                // Leaves only the target loop, so the next bus is still tried. A key that opens
                // but has no Identifier (0) is skipped without ending the bus.
                if (read < 0)
                    break;
                if (read == 1)
                    sum += sumOf(identifier);
            }
        }
    }
    return sum;
}

} // namespace

std::uint8_t MachineId::productIdByte(MachineIdSystem& system)
{
    String productId;
    return readProductId(system, productId) ? sumOf(productId) : 0;
}

std::uint8_t MachineId::versionByte(MachineIdSystem& system)
{
    if (system.isWine())
        return 1;
    unsigned major = 0;
    unsigned minor = 0;
    String current;
    const bool fromRegistry = system.readText(kNtVersionKey, "CurrentVersion", false, current) == 1 &&
                              std::sscanf(current.c_str(), "%u.%u", &major, &minor) == 2;
    if (!fromRegistry && !system.reportedVersion(major, minor))
        return 0;
    // Version 6.1 gives 0x16, the minor number in the high half. Each number is cut to 4 bits, so
    // a major of 10 still fits as 0xA.
    return static_cast<std::uint8_t>(((minor & 0xFu) << 4) | (major & 0xFu));
}

std::uint8_t MachineId::volumeByte(MachineIdSystem& system)
{
    std::uint32_t serial = 0;
    if (!system.windowsVolumeSerial(serial))
        return 0;
    // Folds the four bytes into one: 0x12345678 gives 0x78 ^ 0x56 ^ 0x34 ^ 0x12 = 0x08.
    return static_cast<std::uint8_t>(serial ^ (serial >> 8) ^ (serial >> 16) ^ (serial >> 24));
}

std::uint8_t MachineId::networkByte(MachineIdSystem& system)
{
    String text;
    std::uint8_t address[kHardwareAddressSize] = {};
    if (system.isNtFamily()) {
        // The chain stops at the first source that answers. The test after it goes by text alone,
        // so a failed readText must leave text empty, or a hardware address found in binary form
        // would be ignored. When all fail, the six zero bytes give 0.
        if (system.readText("SOFTWARE\\Microsoft\\Windows Genuine Advantage", "MAC", false, text) != 1 &&
            system.readBinary("SOFTWARE\\Description\\Microsoft\\Rpc\\UuidTemporaryData", "NetworkAddress",
                              address, kHardwareAddressSize) != 1 &&
            !system.wmiText("ROOT\\CIMV2",
                            "SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=true",
                            "MACAddress", text) &&
            !readProductId(system, text)) {
            text.clear();
        }
    } else if (system.readBinary("System\\CurrentControlSet\\Services\\VxD\\DHCP\\DhcpInfo00",
                                 "HardwareAddress", address, kHardwareAddressSize) != 1 &&
               !readProductId(system, text)) {
        text.clear();
    }
    if (!text.empty())
        return xorOf(reinterpret_cast<const std::uint8_t*>(text.c_str()), text.length());
    return xorOf(address, kHardwareAddressSize);
}

std::uint8_t MachineId::diskByte(MachineIdSystem& system)
{
    if (!system.isNtFamily())
        return 0;
    unsigned sum = 0;
    if (!sumDiskEnum(system, sum))
        sum = sumScsiIdentifiers(system);
    return static_cast<std::uint8_t>(sum);
}

MachineId MachineId::fromBytes(const std::array<std::uint8_t, 7>& bytes)
{
    MachineId id;
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        id.bytes_[i] = bytes[i];
        // Seven complements XORed together equal the complement of the plain XOR, so all eight
        // bytes of an identity XOR to 0xFF. With 0x10, five zeros and purpose 2, the check byte is
        // 0xED.
        check ^= static_cast<std::uint8_t>(~bytes[i]);
    }
    id.bytes_[7] = check;
    return id;
}

MachineId MachineId::compute(MachineIdSystem& system, std::uint8_t purpose)
{
    return fromBytes({0x10, productIdByte(system), versionByte(system), volumeByte(system),
                      networkByte(system), diskByte(system), purpose});
}

String MachineId::text() const
{
    const auto word = [this](std::size_t low) {
        // The higher index is the high byte: 0x10 followed by 0x5A prints as 5A10.
        return static_cast<unsigned>(bytes_[low + 1] * 256u + bytes_[low]);
    };
    String text;
    text.format("%04X-%04X-%04X-%04X", word(0), word(2), word(4), word(6));
    return text;
}

void machineIdText(String& text, std::uint8_t purpose)
{
    const auto system = makeMachineIdSystem();
    text = MachineId::compute(*system, purpose).text();
}

} // namespace nivo
