#pragma once
// The program's title: the product name with the major and minor version of the executable's own
// version resource, "Nivo [1.13]".
#include "base/module.h"
#include "base/string.h"

namespace nivo {

// "%s [%u.%02u]" with the numbers of `fileVersion` ("major.minor"); each number that cannot be read
// stays 1. A null text counts as unreadable.
String formatVersionTitle(const char* productName, const char* fileVersion);

// The title from the running executable's own "FileVersion" is `versionTitle` of base/module.h.

}  // namespace nivo
