/*
 * Forwards each call to a temporary IniFile built from the path. No state is kept between calls,
 * so each one sees the file as the previous one left it on disk.
 */
#include "settings/private_profile.h"

#include "settings/ini_file.h"

namespace nivo {

std::size_t profileGetString(const char* path, const char* section, const char* key, const char* defaultValue,
                             char* buffer, std::size_t size)
{
    return IniFile(path).getString(section, key, defaultValue, buffer, size);
}

int profileWriteString(const char* path, const char* section, const char* key, const char* value)
{
    return IniFile(path).writeString(section, key, value);
}

int profileClearSection(const char* path, const char* section)
{
    return IniFile(path).writeSection(section, {});
}

} // namespace nivo
