/*
 * Orders narrow strings by converting both to UTF-16 and handing them to Windows. The shell's
 * digit-aware comparison is used when it can be found at run time; otherwise the two-pass locale
 * comparison decides.
 */
#include "base/string_win32.h"

#include "base/code_page.h"
#include "base/dynamic_library.h"

#include <windows.h>

#include <string>

namespace nivo {

namespace {

const wchar_t* wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

int compareWide(const std::u16string& a, const std::u16string& b)
{
    // The first pass ignores case, kana type and width, so "abc" and "ABC" tie here and only the
    // string sort below separates them.
    constexpr DWORD kIgnore = NORM_IGNORECASE | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH;
    int result = CompareStringW(LOCALE_USER_DEFAULT, kIgnore, wide(a), -1, wide(b), -1);
    if (result == CSTR_EQUAL)
        result = CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT, wide(a), -1, wide(b), -1);
    if (result == 0)
        return 0; // the system could not compare them
    // CompareStringW answers 1, 2 or 3, and subtracting CSTR_EQUAL (2) turns that into -1, 0 or 1.
    return result - CSTR_EQUAL;
}

} // namespace

int compareLogical(std::string_view a, std::string_view b)
{
    using StrCmpLogicalFn = int(WINAPI*)(const wchar_t*, const wchar_t*);
    // Bound once for the process: the library stays loaded until exit.
    static const DynamicLibrary shlwapi("shlwapi.dll");
    static const auto strCmpLogical = shlwapi.function<StrCmpLogicalFn>("StrCmpLogicalW");
    const std::u16string wideA = narrowToUtf16(a);
    const std::u16string wideB = narrowToUtf16(b);
    if (!strCmpLogical)
        return compareWide(wideA, wideB);
    const int result = strCmpLogical(wide(wideA), wide(wideB));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int compareLocale(std::string_view a, std::string_view b)
{
    return compareWide(narrowToUtf16(a), narrowToUtf16(b));
}

} // namespace nivo
