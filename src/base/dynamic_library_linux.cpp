/*
 * Binds shared libraries through dlopen, resolving all symbols at load time; a new load releases
 * the previous library, and failed lookups give null.
 */
#include "base/dynamic_library.h"

#include <dlfcn.h>

namespace nivo {

int DynamicLibrary::load(const char* name)
{
    unload();
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    return handle_ ? 1 : 0;
}

void DynamicLibrary::unload()
{
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
}

void* DynamicLibrary::symbol(const char* name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}

} // namespace nivo
