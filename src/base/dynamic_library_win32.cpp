#include "base/dynamic_library.h"

#include "base/string.h"

#include <windows.h>

namespace nivo {

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32, which older headers may lack.
constexpr DWORD kSearchSystemFolder = 0x00000800;

bool isBareName(const char* name)
{
    for (const char* c = name; *c; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':')
            return false;
    }
    return true;
}

// A system library by its bare name, never from the program's folder or the current one, where a
// library of the same name could have been laid.
HMODULE loadSystemLibrary(const char* name)
{
    // One already in the process (a static import, or the side-by-side common controls of the
    // manifest) gets another reference, so the process keeps one version of it.
    if (HMODULE loaded = GetModuleHandleA(name)) {
        char path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameA(loaded, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            return LoadLibraryA(path);
    }
    // The search flags exist where AddDllDirectory does (Windows 8, and Vista and 7 updated); older
    // systems refuse them, so they get the full path.
    if (GetProcAddress(GetModuleHandleA("kernel32.dll"), "AddDllDirectory"))
        return LoadLibraryExA(name, nullptr, kSearchSystemFolder);
    char folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    String path(folder);
    path.appendIfMissing('\\');
    path.append(name);
    return LoadLibraryA(path.c_str());
}

} // namespace

int DynamicLibrary::load(const char* name)
{
    unload();
    // Fail critical errors and suppress the "file not found" box while loading.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = isBareName(name) ? loadSystemLibrary(name) : LoadLibraryA(name);
    SetErrorMode(previous);
    return handle_ ? 1 : 0;
}

void DynamicLibrary::unload()
{
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* DynamicLibrary::symbol(const char* name) const
{
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

} // namespace nivo
