// The registry form of the settings: the default section is the key itself, other sections are subkeys.
#include "settings/settings_store.h"

#include "base/registry_key.h"
#include "base/system.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace nivo {

namespace {

// Removes a key and everything below it, depth first.
bool deleteKeyTree(HKEY root, const std::string& path)
{
    RegistryKey key;
    // When the key cannot be opened this way, a plain delete is still tried; RegDeleteKeyA
    // succeeds only on a key without subkeys.
    if (!key.createForBackup(root, path.c_str()))
        return RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS;
    bool allGone = true;
    for (;;) {
        char name[260];
        DWORD size = sizeof name;
        // The index stays 0 because each deleted subkey moves the next one to the front. A subkey
        // that cannot be deleted would come up again without end, hence the break below.
        if (RegEnumKeyExA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (!deleteKeyTree(root, path + "\\" + name)) {
            allGone = false;
            break;
        }
    }
    // The system removes a deleted key only once its last handle is closed, so this one is closed
    // first.
    key.close();
    return allGone && RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS;
}

class RegistrySettings final : public SettingsBackend {
public:
    explicit RegistrySettings(const char* keyPath) : keyPath_(keyPath) {}

    std::int32_t getInt(const char* name, std::int32_t defaultValue, const char* section) override
    {
        // Starts as the default, and a missing key or value leaves it so; the query's status
        // therefore needs no test.
        DWORD value = static_cast<DWORD>(defaultValue);
        RegistryKey key;
        if (key.open(HKEY_CURRENT_USER, target(section).c_str(), KEY_READ)) {
            DWORD size = sizeof value;
            RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        }
        return static_cast<std::int32_t>(value);
    }

    int setInt(const char* name, std::int32_t value, const char* section) override
    {
        RegistryKey key;
        if (!key.create(HKEY_CURRENT_USER, target(section).c_str()))
            return 0;
        // The cast keeps the bits: -1 is stored as 0xFFFFFFFF, and getInt casts it back to -1.
        const DWORD data = static_cast<DWORD>(value);
        return RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                              sizeof data) == ERROR_SUCCESS;
    }

    // Returns 1 when a stored value was read and 0 when output received the default, or empty text
    // for a null default.
    int getString(const char* name, String& output, const char* defaultValue, const char* section) override
    {
        RegistryKey key;
        if (key.open(HKEY_CURRENT_USER, target(section).c_str(), KEY_READ)) {
            std::vector<char> buffer(output.capacity());
            DWORD size = static_cast<DWORD>(buffer.size() - 1);
            LONG status = RegQueryValueExA(key.get(), name, nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(buffer.data()), &size);
            if (status != ERROR_SUCCESS) {
                // When the first buffer was too small, size now holds the bytes the value needs,
                // so the second query has room. A missing value fails both times and falls through
                // to the default.
                buffer.assign(size + 1, '\0');
                status = RegQueryValueExA(key.get(), name, nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(buffer.data()), &size);
            }
            if (status == ERROR_SUCCESS) {
                // The stored size counts the terminating NUL: "abc" is 4 bytes and gives 3
                // characters. Text with a NUL inside is then cut at the first one.
                output.assign(buffer.data(), size > 0 ? size - 1 : 0);
                output.truncate(std::strlen(output.c_str()));
                return 1;
            }
        }
        output = defaultValue ? defaultValue : "";
        return 0;
    }

    int setString(const char* name, const char* text, const char* section) override
    {
        RegistryKey key;
        if (!key.create(HKEY_CURRENT_USER, target(section).c_str()))
            return 0;
        // The + 1 stores the terminating NUL, which getString takes off again.
        return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
    }

    int deleteSection(const char* section) override
    {
        // Held privileges stay enabled; a token without them is no reason not to try.
        enablePrivilege("SeBackupPrivilege", true);
        enablePrivilege("SeRestorePrivilege", true);
        // The default section is the key itself, so deleting it takes the other sections, its
        // subkeys, along.
        return deleteKeyTree(HKEY_CURRENT_USER, target(section)) ? 1 : 0;
    }

    void enumerateSection(const char* section, const SectionVisitor& visitor) override
    {
        RegistryKey key;
        if (!key.open(HKEY_CURRENT_USER, target(section).c_str(), KEY_READ))
            return;
        // The walk goes by index, so a visitor that adds or deletes values in this section would
        // shift those still to come.
        for (DWORD index = 0;; ++index) {
            char name[260];
            DWORD nameSize = sizeof name;
            // Set to 0 for each value, so data shorter than four bytes keeps nothing of the value
            // before.
            DWORD data = 0;
            DWORD dataSize = sizeof data;
            const LONG status = RegEnumValueA(key.get(), index, name, &nameSize, nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(&data), &dataSize);
            if (status == ERROR_MORE_DATA)
                continue; // a value with a longer name or more data than an integer is not ours
            if (status != ERROR_SUCCESS)
                break;
            if (!visitor(name, static_cast<std::int32_t>(data)))
                break;
        }
    }

private:
    // With the key path "A\B", a null section or "Settings" gives "A\B", and "Hide" gives
    // "A\B\Hide".
    std::string target(const char* section) const
    {
        if (!section || String(section).equals(kDefaultSection))
            return keyPath_;
        return keyPath_ + "\\" + section;
    }

    std::string keyPath_;
};

} // namespace

std::unique_ptr<SettingsBackend> makeRegistrySettings(const char* keyPath)
{
    return std::make_unique<RegistrySettings>(keyPath);
}

} // namespace nivo
