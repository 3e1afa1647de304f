#include "app/version_title.h"

#include <cstdio>

namespace nivo {

String formatVersionTitle(const char* productName, const char* fileVersion)
{
    unsigned major = 1;
    unsigned minor = 1;
    if (fileVersion != nullptr)
        std::sscanf(fileVersion, "%u.%u", &major, &minor);  // stops at the first part it cannot read
    String title;
    title.format("%s [%u.%02u]", productName, major, minor);
    return title;
}

}  // namespace nivo
