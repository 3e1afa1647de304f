/*
 * Works out resource language fallbacks, reads and prints version numbers, and cuts a module's
 * folder from the path the platform's modulePath gives.
 */
#include "base/module.h"

#include <cstdio>

namespace nivo {

std::array<std::uint16_t, 8> resourceLanguageOrder(std::uint16_t language)
{
    // The low ten bits are the primary language: 0x0C07 gives 7, so the order starts 0x0C07,
    // 0x0407, 7.
    const std::uint16_t primary = language & 0x3FF;
    constexpr std::uint16_t kDefaultSublanguage = 1 << 10;
    return {language, static_cast<std::uint16_t>(primary | kDefaultSublanguage), primary, 1033, 2057, 1033, 9,
            1031};
}

FileVersion parseFileVersion(const char* text)
{
    FileVersion version;
    if (text)
        std::sscanf(text, "%u.%u", &version.major, &version.minor);
    return version;
}

String versionTitleOf(const char* name, FileVersion version)
{
    String title;
    title.format("%s [%u.%02u]", name ? name : "", version.major, version.minor);
    return title;
}

String moduleDirectory(void* module)
{
    String path = modulePath(module);
    path.cutToDirectory();
    return path;
}

} // namespace nivo
