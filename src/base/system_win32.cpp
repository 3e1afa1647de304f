/*
 * Reads the user-interface languages and switches process privileges through system functions
 * bound by name at run time. A missing function therefore gives a fallback, English or 0, instead
 * of stopping the program from loading.
 */
#include "base/system.h"

#include "base/dynamic_library.h"
#include "base/handles_win32.h"

namespace nivo {

namespace {

std::uint16_t uiLanguage(const char* function)
{
    using LanguageFn = LANGID(WINAPI*)();
    DynamicLibrary kernel("kernel32.dll");
    const auto language = kernel.function<LanguageFn>(function);
    return language ? language() : kEnglishLanguage;
}

} // namespace

std::uint16_t userUiLanguage()
{
    return uiLanguage("GetUserDefaultUILanguage");
}

std::uint16_t systemUiLanguage()
{
    return uiLanguage("GetSystemDefaultUILanguage");
}

int enablePrivilege(const char* name, bool enable)
{
    using LookupFn = BOOL(WINAPI*)(LPCSTR, LPCSTR, PLUID);
    using OpenTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
    using AdjustFn = BOOL(WINAPI*)(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD);
    DynamicLibrary advapi("advapi32.dll");
    const auto lookup = advapi.function<LookupFn>("LookupPrivilegeValueA");
    const auto openToken = advapi.function<OpenTokenFn>("OpenProcessToken");
    const auto adjust = advapi.function<AdjustFn>("AdjustTokenPrivileges");
    if (!lookup || !openToken || !adjust)
        return 0;

    LUID id;
    if (!lookup(nullptr, name, &id))
        return 0;
    KernelHandle token;
    // Reading the previous state needs query access besides the adjusting.
    if (!openToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out()))
        return 0;

    // Attributes stay zero, so the first adjustment disables the privilege; its main use is to
    // fetch the previous attributes.
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Luid = id;
    TOKEN_PRIVILEGES previous{};
    DWORD previousSize = sizeof previous;
    if (!adjust(token.get(), FALSE, &wanted, sizeof wanted, &previous, &previousSize))
        return 0;

    // The system reports only privileges it changed, so the count can come back 0 for one that was
    // already disabled. Count and id are therefore filled in again, and only the enabled bit of
    // the reported attributes is altered.
    previous.PrivilegeCount = 1;
    previous.Privileges[0].Luid = id;
    if (enable)
        previous.Privileges[0].Attributes |= SE_PRIVILEGE_ENABLED;
    else
        previous.Privileges[0].Attributes &= ~static_cast<DWORD>(SE_PRIVILEGE_ENABLED);
    // AdjustTokenPrivileges also succeeds for a privilege the token does not hold; only the last
    // error tells.
    if (!adjust(token.get(), FALSE, &previous, previousSize, nullptr, nullptr))
        return 0;
    // The last error must be read directly after the adjustment, before another call can overwrite
    // it. ERROR_NOT_ALL_ASSIGNED here gives 0.
    return GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

} // namespace nivo
