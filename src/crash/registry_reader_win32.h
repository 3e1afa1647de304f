#pragma once
// Reading values of one registry key; the key is closed with the reader.
#include "base/string.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace nivo {

class RegistryReader {
public:
    RegistryReader() = default;
    RegistryReader(HKEY root, const char* path, REGSAM extraAccess = 0) { open(root, path, extraAccess); }
    ~RegistryReader() { close(); }
    RegistryReader(const RegistryReader&) = delete;
    RegistryReader& operator=(const RegistryReader&) = delete;

    bool open(HKEY root, const char* path, REGSAM extraAccess = 0);
    void close();
    bool isOpen() const { return key_ != nullptr; }

    // 1 when read, 0 when missing or of another type.
    int text(const char* name, String& value) const;
    int number(const char* name, std::uint32_t& value) const;
    int binary(const char* name, std::uint8_t* bytes, std::size_t size) const;

private:
    HKEY key_ = nullptr;
};

}  // namespace nivo
