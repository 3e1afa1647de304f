#pragma once
// Windows-only companions of String: the natural ("logical") order of the shell and the user
// locale's order.
#include <string_view>

namespace nivo {

// -1, 0 or 1. The shell's natural order (file2 before file10) when shlwapi.dll has StrCmpLogicalW,
// else `compareLocale`.
int compareLogical(std::string_view a, std::string_view b);
// The user locale's order ignoring case, kana type and width; ties broken by string sort.
int compareLocale(std::string_view a, std::string_view b);

} // namespace nivo
