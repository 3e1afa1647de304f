#pragma once
// Whether the notification area holds a program's icon: NIM_MODIFY succeeds only for an icon it has.
#include <windows.h>

#include <shellapi.h>

namespace nivo::test {

inline bool trayIconExists(HWND window, UINT identifier)
{
    if (window == nullptr)
        return false;
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = identifier;
    return Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
}

} // namespace nivo::test
