#pragma once
// The executable's own path, its resources and its version strings.
#include "base/string.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace nivo {

// The full path of a module (none: the executable); empty when it cannot be told or is longer than
// 260 characters. On Linux only the executable is known.
String modulePath(void* module = nullptr);
// The same up to and including the last separator; empty when there is none.
String moduleDirectory(void* module = nullptr);

// The languages tried for a resource, in order: the one asked for, its primary language with the
// default sublanguage, its primary language alone, then English (US, UK, US, neutral) and German.
std::array<std::uint16_t, 8> resourceLanguageOrder(std::uint16_t language);

// Major and minor of a "%u.%u" version text; a part that cannot be read stays 1.
struct FileVersion {
    unsigned major = 1;
    unsigned minor = 1;
};
FileVersion parseFileVersion(const char* text);
// "Name [1.05]": the window title with the program's version.
String versionTitleOf(const char* name, FileVersion version);

#ifdef _WIN32
// A numeric resource type or name in the place of a text (MAKEINTRESOURCE).
inline const char* resourceId(unsigned id)
{
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id));
}

// A resource's bytes; they belong to the module and stay valid while it is loaded.
struct ResourceData {
    const void* data = nullptr;
    std::size_t size = 0;
};
ResourceData findResource(void* module, const char* type, const char* name, std::uint16_t language);
int loadTextResource(void* module, const char* type, const char* name, String& text,
                     std::uint16_t language = 0);

// The version resource's "FileVersion", read under the German, then the US English string table.
FileVersion fileVersion(void* module = nullptr);
String versionTitle(const char* name); // with the executable's version
// Any string value of the executable's version resource, from the same two tables; empty when missing.
String versionString(const char* valueName, void* module = nullptr);
#endif

} // namespace nivo
