#include "base/dynamic_library.h"

#include <windows.h>

namespace nivo {

int DynamicLibrary::load(const char* name)
{
    unload();
    // Fail critical errors and suppress the "file not found" box while loading.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = LoadLibraryA(name);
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
