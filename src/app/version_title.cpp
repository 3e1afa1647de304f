/*
 * Parses the version text and has versionTitleOf build the title from the numbers.
 */
#include "app/version_title.h"

namespace nivo {

String formatVersionTitle(const char* productName, const char* fileVersion)
{
    return versionTitleOf(productName, parseFileVersion(fileVersion));
}

}  // namespace nivo
