#pragma once
// The private-profile functions of the system (Windows), or our own IniFile in their place (Linux).
#include <cstddef>

namespace nivo {

std::size_t profileGetString(const char* path, const char* section, const char* key, const char* defaultValue,
                             char* buffer, std::size_t size);
int profileWriteString(const char* path, const char* section, const char* key, const char* value);
// Empties the section (it keeps its header).
int profileClearSection(const char* path, const char* section);

} // namespace nivo
