#pragma once
// Windows-only companions of String: the natural ("logical") order of the shell and BSTR texts
// for COM calls.
#include "base/string.h"

#include <windows.h>
// after windows.h, which it needs
#include <oleauto.h>

#include <string_view>

namespace nivo {

// -1, 0 or 1. The shell's natural order (file2 before file10) when shlwapi.dll has StrCmpLogicalW,
// else `compareLocale`.
int compareLogical(std::string_view a, std::string_view b);
// The user locale's order ignoring case, kana type and width; ties broken by string sort.
int compareLocale(std::string_view a, std::string_view b);

// An owned BSTR, freed with SysFreeString.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view narrow); // from the ANSI code page
    explicit Bstr(std::u16string_view text);
    ~Bstr() { SysFreeString(value_); }
    Bstr(Bstr&& other) noexcept : value_(other.release()) {}
    Bstr& operator=(Bstr&& other) noexcept;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const { return value_; }
    BSTR* out();    // frees the current text; for [out] parameters
    BSTR release(); // the caller owns the text afterwards
    std::size_t length() const { return SysStringLen(value_); }
    String narrow() const;

private:
    BSTR value_ = nullptr;
};

// The narrow text of a BSTR we do not own (a null BSTR is empty).
String narrowFromBstr(const wchar_t* text);

} // namespace nivo
