/*
 * Reads a loaded module's path, resources and version strings through the Windows API. Version
 * strings are read from the file that modulePath names, so an empty path means no version either.
 * Resources are looked up on the module handle instead, language by language in the order of
 * resourceLanguageOrder. A failed lookup gives an empty value, no data or 0.
 */
#include "base/module.h"

#include "base/dynamic_library.h"

#include <windows.h>

#include <vector>

namespace nivo {

namespace {

// version.dll, bound once from the system folder: imported by name, a library of that name beside the
// program would be loaded in its place.
struct VersionFunctions {
    // Must stay the first member: members are initialised in order of declaration, and the
    // pointers below are looked up in it.
    DynamicLibrary library{"version.dll"};
    decltype(&GetFileVersionInfoSizeA) infoSize =
        library.function<decltype(&GetFileVersionInfoSizeA)>("GetFileVersionInfoSizeA");
    decltype(&GetFileVersionInfoA) info =
        library.function<decltype(&GetFileVersionInfoA)>("GetFileVersionInfoA");
    decltype(&VerQueryValueA) queryValue = library.function<decltype(&VerQueryValueA)>("VerQueryValueA");

    // Reading a value takes all three functions in turn, so one missing makes the set useless.
    bool usable() const { return infoSize && info && queryValue; }
};

const VersionFunctions& versionFunctions()
{
    static const VersionFunctions functions;
    return functions;
}

// A string value of the version resource under one of the two string tables we write.
String readVersionValue(void* module, const char* valueName)
{
    String result;
    const VersionFunctions& version = versionFunctions();
    const String path = modulePath(module);
    if (path.empty() || !version.usable())
        return result;
    DWORD ignored = 0;
    const DWORD size = version.infoSize(path.c_str(), &ignored);
    if (size == 0)
        return result;
    std::vector<char> info(size);
    if (!version.info(path.c_str(), 0, size, info.data()))
        return result;
    // A value present in both tables comes from the first one.
    for (const char* table : {"040704B0", "040904B0"}) {
        String query;
        query.format("\\StringFileInfo\\%s\\%s", table, valueName);
        void* value = nullptr;
        UINT length = 0;
        if (version.queryValue(info.data(), query.c_str(), &value, &length) && value && length > 0) {
            // The value points into `info`, which is freed on return, so the result has to hold
            // its own copy.
            result = static_cast<const char*>(value);
            return result;
        }
    }
    return result;
}

} // namespace

String modulePath(void* module)
{
    char buffer[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, MAX_PATH);
    String path;
    // A length of MAX_PATH means the path was cut; a cut path names another file.
    if (length > 0 && length < MAX_PATH)
        path.assign(buffer, length);
    return path;
}

ResourceData findResource(void* module, const char* type, const char* name, std::uint16_t language)
{
    const auto handle = static_cast<HMODULE>(module);
    for (const std::uint16_t candidate : resourceLanguageOrder(language)) {
        const HRSRC found = FindResourceExA(handle, type, name, candidate);
        if (!found)
            continue;
        const HGLOBAL loaded = LoadResource(handle, found);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        // A resource that is found but cannot be loaded ends the search; the remaining languages
        // are not tried.
        if (!data)
            return {};
        return {data, SizeofResource(handle, found)};
    }
    return {};
}

int loadTextResource(void* module, const char* type, const char* name, String& text, std::uint16_t language)
{
    // When nothing is found, `text` keeps its old contents.
    const ResourceData resource = findResource(module, type, name, language);
    if (!resource.data)
        return 0;
    // The length comes from the resource, since its bytes need not end in a null.
    return text.assign(static_cast<const char*>(resource.data), resource.size);
}

FileVersion fileVersion(void* module)
{
    const String text = readVersionValue(module, "FileVersion");
    // With the value missing there is nothing to parse, and the result stays 1.1.
    return parseFileVersion(text.c_str());
}

String versionTitle(const char* name)
{
    return versionTitleOf(name, fileVersion(nullptr));
}

String versionString(const char* valueName, void* module)
{
    return readVersionValue(module, valueName);
}

} // namespace nivo
