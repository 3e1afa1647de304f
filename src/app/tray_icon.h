#pragma once
// TrayIcon: the program's icon in the notification area. It keeps its tooltip, comes back when the
// taskbar restarts ("TaskbarCreated") and is removed at shut-down. Mouse events arrive at the owner
// window as the callback message, with the mouse message itself in lParam. Windows only.
#include "app/tray_rules.h"
#include "base/handles_win32.h"
#include "base/window_subclass.h"

#include <windows.h>

#include <shellapi.h>

namespace nivo {

class TrayIcon {
public:
    static constexpr UINT kIdentifier = 1;

    TrayIcon() = default;
    ~TrayIcon() { remove(); }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // True when the icon is in the notification area; false when this object already has an owner or
    // the shell refused (the icon is then added when the taskbar announces itself).
    [[nodiscard]] bool add(HWND owner, int iconId, UINT callbackMessage, const char* tooltip,
                           HINSTANCE instance);
    [[nodiscard]] bool setTooltip(const char* text);
    void remove();

    bool installed() const { return installed_; }
    const char* tooltip() const { return data_.szTip; }

private:
    bool addToShell();
    bool notify(DWORD action, NOTIFYICONDATAA& data);
    static int onOwnerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                              void* userData);

    HWND owner_ = nullptr;
    NOTIFYICONDATAA data_{};
    WindowSubclass<subclass_tag::kTrayIconOwner> subclass_;
    UINT taskbarCreated_ = 0;
    IconHandle icon_;
    HINSTANCE instance_ = nullptr;
    bool installed_ = false;
};

} // namespace nivo
