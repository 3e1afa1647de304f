#pragma once
// MachineId: an anonymous 8-byte identity of the machine, sent with the problem report and the update
// query. The bytes are small sums and XORs of system values, so nothing can be read back from them.
#include "base/string.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nivo {

inline constexpr std::uint8_t kMachineIdForProblemReport = 2;
inline constexpr std::uint8_t kMachineIdForUpdateQuery = 4;

// The system values the identity is made of. Registry keys are under HKEY_LOCAL_MACHINE.
class MachineIdSystem {
public:
    virtual ~MachineIdSystem() = default;
    virtual bool isNtFamily() = 0;
    virtual bool isWine() = 0;
    // 1 when read, 0 when the value is missing, -1 when the key cannot be opened. `view64` opens the
    // key in the 64-bit registry view.
    virtual int readText(const char* key, const char* value, bool view64, String& text) = 0;
    virtual int readBinary(const char* key, const char* value, std::uint8_t* bytes, std::size_t size) = 0;
    virtual int readNumber(const char* key, const char* value, std::uint32_t& number) = 0;
    // The version the system reports to the program (GetVersionExA).
    virtual bool reportedVersion(unsigned& major, unsigned& minor) = 0;
    // The serial number of the volume that holds the Windows directory.
    virtual bool windowsVolumeSerial(std::uint32_t& serial) = 0;
    // The text form of `property` of the first object the WMI query returns.
    virtual bool wmiText(const char* nameSpace, const char* query, const char* property, String& text) = 0;
};

class MachineId {
public:
    // Gathers the bytes from the system for the given purpose (2 problem report, 4 update query).
    static MachineId compute(MachineIdSystem& system, std::uint8_t purpose);
    // The check byte b7 is derived from b0..b6.
    static MachineId fromBytes(const std::array<std::uint8_t, 7>& bytes);

    // "%04X-%04X-%04X-%04X" of the four little-endian 16-bit words.
    String text() const;
    const std::array<std::uint8_t, 8>& bytes() const { return bytes_; }

    // The pieces, each 0 when its source does not answer.
    static std::uint8_t productIdByte(MachineIdSystem& system);
    static std::uint8_t versionByte(MachineIdSystem& system);
    static std::uint8_t volumeByte(MachineIdSystem& system);
    static std::uint8_t networkByte(MachineIdSystem& system);
    static std::uint8_t diskByte(MachineIdSystem& system);

private:
    std::array<std::uint8_t, 8> bytes_{};
};

// The machine's identity text for a purpose, from the running system.
void machineIdText(String& text, std::uint8_t purpose);

// The running system's values (the Windows layer; elsewhere a small stand-in).
std::unique_ptr<MachineIdSystem> makeMachineIdSystem();

} // namespace nivo
