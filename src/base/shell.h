#pragma once
// The shell: special folders and launching programs and documents (Windows only).
#include "base/string.h"

#include <string_view>

namespace nivo {

// The path of a special folder (a CSIDL number; the program asks only for the desktop, 0); 1 or 0.
int specialFolder(int folder, String& path);

inline constexpr int kShowDefault = 10; // SW_SHOWDEFAULT

// Opens a program or document with the "open" verb; 1 when the shell started it. No error box
// appears when it cannot.
int runProgram(const char* file, const char* parameters = nullptr, const char* directory = nullptr,
               int showCommand = kShowDefault);
// The same for a UTF-16 text (a link target), converted to the ANSI code page.
int openDocument(std::u16string_view target);

} // namespace nivo
