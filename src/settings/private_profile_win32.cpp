/*
 * Passes each call to the matching ANSI private-profile function of Windows, with the path as its
 * last argument. The write calls turn the system's BOOL into exactly 1 or 0, the results IniFile
 * gives as well.
 */
#include "settings/private_profile.h"

#include <windows.h>

namespace nivo {

std::size_t profileGetString(const char* path, const char* section, const char* key, const char* defaultValue,
                             char* buffer, std::size_t size)
{
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, static_cast<DWORD>(size), path);
}

int profileWriteString(const char* path, const char* section, const char* key, const char* value)
{
    return WritePrivateProfileStringA(section, key, value, path) ? 1 : 0;
}

int profileClearSection(const char* path, const char* section)
{
    // An empty list of lines: a single terminating pair of NULs.
    return WritePrivateProfileSectionA(section, "\0", path) ? 1 : 0;
}

} // namespace nivo
