/*
 * Wraps one open registry key and reads typed values from it. The readers share the handle that
 * open() stores; while it is null they return 0, and on failure they leave the caller's output
 * untouched.
 */
#include "crash/registry_reader_win32.h"

#include <algorithm>
#include <vector>

namespace nivo {

bool RegistryReader::open(HKEY root, const char* path, REGSAM extraAccess)
{
    close();
    if (RegOpenKeyExA(root, path, 0, KEY_READ | extraAccess, &key_) == ERROR_SUCCESS)
        return true;
    // Cleared so that isOpen() and close() never see a handle from a failed open.
    key_ = nullptr;
    return false;
}

void RegistryReader::close()
{
    if (key_)
        RegCloseKey(key_);
    key_ = nullptr;
}

int RegistryReader::text(const char* name, String& value) const
{
    DWORD type = 0;
    DWORD size = 0;
    if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return 0;
    }
    // One byte more than the reported size leaves room for a terminator: "abc" stored without its
    // NUL has size 3 and gets it at index 3.
    std::vector<char> buffer(size + 1, '\0');
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return 0;
    buffer[size < buffer.size() ? size : buffer.size() - 1] = '\0';
    value.assign(buffer.data());  // the stored text may or may not carry its terminating NUL
    return 1;
}

int RegistryReader::number(const char* name, std::uint32_t& value) const
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return 0;
    }
    value = data;
    return 1;
}

// `bytes` must have room for `size` bytes, as all of them are written. A shorter value is padded
// with zeros (4 stored bytes of 16 leave 12 zeros); a longer one fails.
int RegistryReader::binary(const char* name, std::uint8_t* bytes, std::size_t size) const
{
    std::vector<std::uint8_t> buffer(size, 0);
    DWORD got = static_cast<DWORD>(size);
    if (!key_ || RegQueryValueExA(key_, name, nullptr, nullptr, buffer.data(), &got) != ERROR_SUCCESS)
        return 0;
    std::copy(buffer.begin(), buffer.end(), bytes);
    return 1;
}

}  // namespace nivo
