#include "app/tray_icon.h"

#include "base/platform_info.h"

namespace nivo {

namespace {

// The structure size tells the shell which fields it may read; older shells refuse larger ones.
DWORD notifyDataSize()
{
    if (isAtLeast(platform::kVista))
        return sizeof(NOTIFYICONDATAA);
    return isAtLeast(platform::kWinXp) ? NOTIFYICONDATAA_V3_SIZE : NOTIFYICONDATAA_V2_SIZE;
}

#ifndef _WIN64
static_assert(NOTIFYICONDATAA_V2_SIZE == 488 && NOTIFYICONDATAA_V3_SIZE == 504 &&
                  sizeof(NOTIFYICONDATAA) == 508,
              "the 32-bit notification structure sizes of Windows 2000, XP and Vista");
#endif

} // namespace

bool TrayIcon::add(HWND owner, int iconId, UINT callbackMessage, const char* tooltip, HINSTANCE instance)
{
    if (owner_ != nullptr || owner == nullptr)
        return false;
    icon_.reset(static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(iconId), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                              LR_DEFAULTCOLOR)));
    owner_ = owner;
    instance_ = instance;
    data_ = NOTIFYICONDATAA{};
    data_.cbSize = notifyDataSize();
    data_.hWnd = owner;
    data_.uID = kIdentifier;
    data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data_.uCallbackMessage = callbackMessage;
    data_.hIcon = icon_.get();
    copyTooltip(data_.szTip, tooltip);

    taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
    HWND topLevel = GetParent(owner) != nullptr ? GetParent(owner) : owner;
    subclass_.install(topLevel, onOwnerMessage, this);
    return addToShell();
}

bool TrayIcon::addToShell()
{
    // The icon keeps the version-0 callback convention: lParam is the mouse message itself.
    if (!notify(NIM_ADD, data_))
        return false;
    installed_ = true;
    return true;
}

bool TrayIcon::setTooltip(const char* text)
{
    if (owner_ == nullptr)
        return false;
    copyTooltip(data_.szTip, text);
    NOTIFYICONDATAA change = data_;
    change.uFlags = NIF_TIP;
    return notify(NIM_MODIFY, change);
}

void TrayIcon::remove()
{
    if (owner_ == nullptr)
        return;
    if (installed_) {
        NOTIFYICONDATAA removal{};
        removal.cbSize = data_.cbSize;
        removal.hWnd = owner_;
        removal.uID = kIdentifier;
        if (notify(NIM_DELETE, removal))
            installed_ = false;
    }
    subclass_.release();
    icon_.reset();
    data_.hIcon = nullptr;
    // Forgotten even when the shell did not answer, so that the object can add an icon again.
    owner_ = nullptr;
    installed_ = false;
}

bool TrayIcon::notify(DWORD action, NOTIFYICONDATAA& data)
{
    return retryWhileBusy(
               [&] {
                   SetLastError(0);
                   if (Shell_NotifyIconA(action, &data))
                       return NotifyOutcome::Done;
                   return GetLastError() == ERROR_TIMEOUT ? NotifyOutcome::TimedOut : NotifyOutcome::Failed;
               },
               [](std::uint32_t milliseconds) { Sleep(milliseconds); }) == 1;
}

int TrayIcon::onOwnerMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT*, void* userData)
{
    auto* self = static_cast<TrayIcon*>(userData);
    // A restarted taskbar has forgotten every icon.
    if (message != 0 && message == self->taskbarCreated_)
        self->addToShell(); // a refusal waits for the next announcement
    return 0;
}

} // namespace nivo
