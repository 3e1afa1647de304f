/*
 * Reads the FileVersion text from the running executable's version resource and formats the title
 * from it, passing null when there is none.
 */
#include "app/version_title.h"

#include <windows.h>

#include <vector>

namespace nivo {

String versionTitle(const char* productName)
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> block(size);
    // A size of 0 means there is no version information, so the empty block is never read.
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data()))
        return formatVersionTitle(productName, nullptr);
    // Each key names a language and a code page: German (0407), then US English (0409), both
    // Unicode (04B0). The first text found wins.
    for (const char* key : {"\\StringFileInfo\\040704B0\\FileVersion", "\\StringFileInfo\\040904B0\\FileVersion"}) {
        void* value = nullptr;
        UINT length = 0;
        // The value points into the block, so the title is formatted while the block still exists.
        if (VerQueryValueA(block.data(), key, &value, &length) && value != nullptr && length > 0)
            return formatVersionTitle(productName, static_cast<const char*>(value));
    }
    return formatVersionTitle(productName, nullptr);
}

}  // namespace nivo
