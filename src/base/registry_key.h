#pragma once
// Owner of one open registry key (Windows only).
#include <windows.h>

#include <string>

namespace nivo {

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(HKEY root, const char* path, REGSAM access = KEY_QUERY_VALUE) { open(root, path, access); }
    ~RegistryKey() { close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool open(HKEY root, const char* path, REGSAM access = KEY_QUERY_VALUE)
    {
        close();
        if (RegOpenKeyExA(root, path, 0, access, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
        return key_ != nullptr;
    }
    // Opens the key, creating it when missing.
    bool create(HKEY root, const char* path)
    {
        close();
        if (RegCreateKeyA(root, path, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
        return key_ != nullptr;
    }
    // Opens (or creates) the key for reading with the backup-and-restore option, which passes the
    // key's access checks when the process holds the backup and restore privileges.
    bool createForBackup(HKEY root, const char* path)
    {
        close();
        DWORD disposition = 0;
        if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_BACKUP_RESTORE, KEY_READ, nullptr, &key_,
                            &disposition) != ERROR_SUCCESS)
            key_ = nullptr;
        return key_ != nullptr;
    }
    void close()
    {
        if (key_)
            RegCloseKey(key_);
        key_ = nullptr;
    }
    bool isOpen() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    // A REG_DWORD value; false when missing or of another type.
    bool readNumber(const char* name, DWORD& value) const
    {
        DWORD type = 0;
        DWORD size = sizeof value;
        return key_ &&
               RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD;
    }

    // A REG_SZ or REG_EXPAND_SZ value of at most 255 bytes; empty when missing.
    std::string readText(const char* name) const
    {
        char text[256] = {};
        DWORD type = 0;
        DWORD size = sizeof text - 1; // keeps a terminating NUL even for a value stored without one
        if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
                         ERROR_SUCCESS)
            return {};
        return (type == REG_SZ || type == REG_EXPAND_SZ) ? std::string(text) : std::string();
    }

    // A REG_SZ or REG_EXPAND_SZ value of any length; false when missing or of another type.
    bool readText(const char* name, std::string& value) const
    {
        DWORD type = 0;
        DWORD size = 0;
        if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        std::string text(size + 1, '\0');
        if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
            ERROR_SUCCESS)
            return false;
        value.assign(text.c_str()); // the stored text may or may not end in a NUL
        return true;
    }

    // A value of at most `size` bytes, of any type, into `bytes`; false when missing or larger.
    bool readBinary(const char* name, void* bytes, DWORD size) const
    {
        return key_ && RegQueryValueExA(key_, name, nullptr, nullptr, static_cast<BYTE*>(bytes), &size) ==
                           ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
};

} // namespace nivo
