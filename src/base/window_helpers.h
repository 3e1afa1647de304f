#pragma once
// Small window helpers shared by the shell, the panel and the dialogs. Windows only.
#include "base/dynamic_library.h"

#include <windows.h>

namespace nivo {

// MessageBoxA with a printf-style text cut to 1023 bytes; style 0 means an exclamation icon and OK.
int showMessage(HWND owner, UINT style, const char* caption, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// Forces a window of this process to the foreground, past the system's foreground lock.
void bringToFront(HWND window);

// Declares the process DPI-aware where the system knows the notion.
void declareDpiAware();

// Loads `InitCommonControlsEx` at run time for every class, falling back to `InitCommonControls`.
void initCommonControls(DynamicLibrary& commonControls);

} // namespace nivo
