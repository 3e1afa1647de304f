// The MinGW threading runtime linked into the program calls GetTickCount64 (Windows Vista) and
// AddVectoredExceptionHandler / RemoveVectoredExceptionHandler (Windows XP) through import slots, and
// a program that imports a function its system lacks does not even start. These definitions take the
// place of those three slots: each looks its function up at run time and falls back where it is
// missing. They are linked as objects of the program, ahead of the import libraries, so the linker
// never takes the system's slots. The runtime calls them from its start-up (a TLS callback), before
// any constructor has run: everything here is initialised as constant data.
#include <windows.h>

#include <atomic>

namespace {

// One function of kernel32.dll, looked up on first use. Racing first uses look up the same answer.
template <typename Function> class KernelFunction {
public:
    explicit constexpr KernelFunction(const char* name) : name_(name) {}

    Function get()
    {
        if (!resolved_.load(std::memory_order_acquire)) {
            const FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), name_);
            function_.store(reinterpret_cast<Function>(reinterpret_cast<void*>(found)));
            resolved_.store(true, std::memory_order_release);
        }
        return function_.load();
    }

private:
    const char* name_;
    std::atomic<Function> function_{nullptr};
    std::atomic<bool> resolved_{false};
};

using TickCount64Function = ULONGLONG(WINAPI*)();
using AddHandlerFunction = PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER);
using RemoveHandlerFunction = ULONG(WINAPI*)(PVOID);

constinit KernelFunction<TickCount64Function> systemTickCount64("GetTickCount64");
constinit KernelFunction<AddHandlerFunction> systemAddHandler("AddVectoredExceptionHandler");
constinit KernelFunction<RemoveHandlerFunction> systemRemoveHandler("RemoveVectoredExceptionHandler");

// The runtime measures time-outs with it. Before Vista the high-resolution counter gives milliseconds
// that neither wrap nor go back; GetTickCount (which wraps after 49.7 days) only where there is none.
ULONGLONG WINAPI tickCount64()
{
    if (const TickCount64Function system = systemTickCount64.get())
        return system();
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
        !QueryPerformanceCounter(&counter))
        return GetTickCount();
    const auto ticks = static_cast<ULONGLONG>(counter.QuadPart);
    const auto perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
    return ticks / perSecond * 1000 + ticks % perSecond * 1000 / perSecond;
}

// The runtime names threads for debuggers through such a handler; before XP they go unnamed.
PVOID WINAPI addVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler)
{
    const AddHandlerFunction system = systemAddHandler.get();
    return system ? system(first, handler) : nullptr;
}

ULONG WINAPI removeVectoredExceptionHandler(PVOID handle)
{
    const RemoveHandlerFunction system = systemRemoveHandler.get();
    return system && handle ? system(handle) : 0;
}

} // namespace

// The slots, under the names the import libraries give them.
#ifdef _WIN64
#define NIVO_IMPORT_SLOT(name, argumentBytes) "__imp_" #name
#else
#define NIVO_IMPORT_SLOT(name, argumentBytes) "__imp__" #name "@" #argumentBytes
#endif
extern "C" {
TickCount64Function tickCount64Slot __asm__(NIVO_IMPORT_SLOT(GetTickCount64, 0)) = &tickCount64;
AddHandlerFunction addHandlerSlot __asm__(NIVO_IMPORT_SLOT(AddVectoredExceptionHandler,
                                                           8)) = &addVectoredExceptionHandler;
RemoveHandlerFunction removeHandlerSlot __asm__(NIVO_IMPORT_SLOT(RemoveVectoredExceptionHandler,
                                                                 4)) = &removeVectoredExceptionHandler;
}
