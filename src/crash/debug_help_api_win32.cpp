/*
 * Loads dbghelp.dll at run time and uses it to write a minidump of this process, walk a crashed
 * thread's stack and turn addresses into symbols, modules and source lines. bind() must succeed
 * first: the library is called through pointers it fills, which unload() clears again. While
 * writeDump() runs, DumpCollector takes the writer's callbacks and fills the module and thread
 * lists, asking the same DebugHelpApi for thread names and start addresses. Walkers from
 * stackWalker() keep a reference to that object, so they must not be used after unload().
 */
#include "crash/debug_help_api_win32.h"

#include "base/handles_win32.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace nivo {

namespace {

constexpr DWORD kSymbolOptionLoadLines = 0x10;     // SYMOPT_LOAD_LINES
constexpr std::size_t kSymbolNameRoom = 412;       // SymFromAddr
constexpr std::size_t kLegacySymbolNameRoom = 476; // SymGetSymFromAddr64
constexpr ULONG kThreadBasicInformation = 0;
constexpr ULONG kThreadQuerySetWin32StartAddress = 9;

#ifdef _WIN64
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_I386;
#endif

// Stores null when the export is missing, so the result both fills the pointer and lets bind()
// chain the required lookups with &&.
template <typename Function> bool lookUp(const DynamicLibrary& library, const char* name, Function& function)
{
    function = library.function<Function>(name);
    return function != nullptr;
}

// Reads memory of this process that may not be readable (the pointers come from other threads'
// information blocks), so a bad pointer gives no text instead of a second fault.
bool readMemory(const void* address, void* buffer, std::size_t size)
{
    // A read that ends early counts as failed, so callers do not use a half-filled buffer.
    SIZE_T done = 0;
    return ReadProcessMemory(GetCurrentProcess(), address, buffer, size, &done) && done == size;
}

// Reads one byte per call, so text that runs into an unreadable page still yields the characters
// before it. Ends at the terminator, a failed read or maxLength; a null address gives an empty
// string.
String readText(const char* address, std::size_t maxLength)
{
    String text;
    for (std::size_t i = 0; address && i < maxLength; ++i) {
        char c = 0;
        if (!readMemory(address + i, &c, 1) || c == '\0')
            break;
        text.appendChar(c);
    }
    return text;
}

} // namespace

// Receives the dump writer's callbacks and keeps what they report.
class DumpCollector {
public:
    DumpCollector(const DebugHelpApi& api, std::vector<ModuleRecord>& modules,
                  std::vector<ThreadRecord>& threads)
        : api_(api), modules_(modules), threads_(threads)
    {
    }

    // The dump writer knows only a plain function, so the collector comes back through
    // `parameter`, as set in writeDump(). TRUE lets the dump go on, also for callback types not
    // handled here.
    static BOOL CALLBACK dumpCallback(PVOID parameter, const PMINIDUMP_CALLBACK_INPUT input,
                                      PMINIDUMP_CALLBACK_OUTPUT output)
    {
        auto* self = static_cast<DumpCollector*>(parameter);
        if (!self || !input)
            return TRUE;
        switch (input->CallbackType) {
        case ModuleCallback:
            self->addModule(input->Module);
            break;
        case ThreadCallback:
            self->addThread(input->Thread);
            break;
        // Nothing cancels the dump; clearing CheckCancel also tells the writer to stop asking.
        case CancelCallback:
            if (output) {
                output->Cancel = FALSE;
                output->CheckCancel = FALSE;
            }
            break;
        case MemoryCallback:
            // No further memory ranges: answering true here asks for another range without end.
            return FALSE;
        default:
            break;
        }
        return TRUE;
    }

private:
    void addModule(const MINIDUMP_MODULE_CALLBACK& module)
    {
        ModuleRecord record;
        // Without a path the module is still recorded, with its path left empty.
        if (module.FullPath)
            record.path.assign(reinterpret_cast<const char16_t*>(module.FullPath));
        record.imageBase = clearSignExtension(module.BaseOfImage);
        record.imageSize = module.SizeOfImage;
        record.checksum = module.CheckSum;
        record.timeStamp = module.TimeDateStamp;
        record.fileVersionMs = module.VersionInfo.dwFileVersionMS;
        record.fileVersionLs = module.VersionInfo.dwFileVersionLS;
        record.productVersionMs = module.VersionInfo.dwProductVersionMS;
        record.productVersionLs = module.VersionInfo.dwProductVersionLS;
        modules_.push_back(std::move(record));
    }

    void addThread(const MINIDUMP_THREAD_CALLBACK& thread)
    {
        ThreadRecord record;
        record.id = thread.ThreadId;
        record.stackBase = thread.StackBase;
        record.stackEnd = thread.StackEnd;
        // Some dump writers (Wine's) pass no thread handle; the thread is then opened by its id.
        HANDLE handle = thread.ThreadHandle; // the dump writer's: not ours to close
        // Closes only a handle opened here, and only after both queries below have used it.
        KernelHandle opened;
        if (!handle) {
            opened.reset(OpenThread(THREAD_QUERY_INFORMATION, FALSE, thread.ThreadId));
            handle = opened.get();
        }
        // If the thread could not be opened either, the null handle gives an empty name and start
        // address 0, and the thread is still listed.
        record.name = api_.threadNameText(handle, thread.Context);
        record.startAddress = api_.threadStartAddress(handle);
        threads_.push_back(std::move(record));
    }

    const DebugHelpApi& api_;
    std::vector<ModuleRecord>& modules_;
    std::vector<ThreadRecord>& threads_;
};

// StackWalk64 over a copy of the crash context; frame pointer and program counter in flat mode.
class ContextStackWalker final : public StackWalker {
public:
    // StackWalk64 changes the context as it unwinds, so the walker works on its own copy and
    // leaves the crash context as it was for the dump and the register text.
    ContextStackWalker(DebugHelpApi& api, const CONTEXT& context) : api_(api), context_(context)
    {
        frame_ = {};
#ifdef _WIN64
        frame_.AddrPC.Offset = context_.Rip;
        frame_.AddrFrame.Offset = context_.Rbp;
        frame_.AddrStack.Offset = context_.Rsp; // the x64 unwinder needs the stack pointer as well
        frame_.AddrStack.Mode = AddrModeFlat;
#else
        frame_.AddrPC.Offset = context_.Eip;
        frame_.AddrFrame.Offset = context_.Ebp;
#endif
        frame_.AddrPC.Mode = AddrModeFlat;
        frame_.AddrFrame.Mode = AddrModeFlat;
    }

    bool next(StackFrame& frame) override
    {
        // Each call moves frame_ and context_ on to the caller's frame, so a walk goes one way and
        // a second one needs a new walker. The null read routine makes the library read this
        // process's memory itself.
        if (!api_.stackWalk64_(kMachineType, GetCurrentProcess(), nullptr, &frame_, &context_, nullptr,
                               api_.symFunctionTableAccess64_, api_.symGetModuleBase64_, nullptr)) {
            return false;
        }
        frame.programCounter = frame_.AddrPC.Offset;
        frame.returnAddress = frame_.AddrReturn.Offset;
        for (int i = 0; i < 4; ++i) {
#ifdef _WIN64
            frame.parameters[i] = frame_.Params[i];
#else
            // The library's fields are 64 bits wide even for 32-bit code; only the low half is the
            // parameter. 0xFFFFFFFF80001000 becomes 0x80001000.
            frame.parameters[i] = static_cast<std::uint32_t>(frame_.Params[i]);
#endif
        }
        return true;
    }

private:
    DebugHelpApi& api_;
    CONTEXT context_;
    STACKFRAME64 frame_;
};

// All or nothing: either every required function is found and the symbol handler is running, or
// everything is released and false comes back. Starting with unload() lets the same object be
// bound again with another path.
bool DebugHelpApi::bind(const char* symbolPath)
{
    unload();
    if (!library_.load("dbghelp.dll"))
        return false;
    // The chain stops at the first missing name; the later pointers are still null from the
    // unload() above.
    const bool all = lookUp(library_, "MiniDumpWriteDump", miniDumpWriteDump_) &&
                     lookUp(library_, "SymInitialize", symInitialize_) &&
                     lookUp(library_, "SymSetOptions", symSetOptions_) &&
                     lookUp(library_, "SymGetSymFromAddr64", symGetSymFromAddr64_) &&
                     lookUp(library_, "SymFromAddr", symFromAddr_) &&
                     lookUp(library_, "SymGetModuleInfo64", symGetModuleInfo64_) &&
                     lookUp(library_, "StackWalk64", stackWalk64_) &&
                     lookUp(library_, "SymFunctionTableAccess64", symFunctionTableAccess64_) &&
                     lookUp(library_, "SymGetModuleBase64", symGetModuleBase64_) &&
                     lookUp(library_, "SymGetLineFromAddr64", symGetLineFromAddr64_);
    if (!all) {
        unload();
        return false;
    }
    // These two lookups may fail. Without SymCleanup, unload() skips the cleanup; without
    // NtQueryInformationThread, start addresses are 0 and 64-bit builds get no thread names.
    lookUp(library_, "SymCleanup", symCleanup_);
    if (ntdll_.load("ntdll.dll"))
        lookUp(ntdll_, "NtQueryInformationThread", ntQueryInformationThread_);
    // Set before SymInitialize, whose TRUE loads the modules already in the process, so that the
    // line option applies to them too.
    symSetOptions_(kSymbolOptionLoadLines);
    if (!symInitialize_(GetCurrentProcess(), symbolPath, TRUE)) {
        // bound_ is still false here, so unload() does not call SymCleanup for a handler that
        // never started.
        unload();
        return false;
    }
    bound_ = true;
    return true;
}

void DebugHelpApi::unload()
{
    // The cleanup needs both its pointer and the loaded library, so it comes first. The pointers
    // are cleared before the libraries go, and a repeated call finds bound_ false and skips the
    // cleanup.
    if (bound_ && symCleanup_)
        symCleanup_(GetCurrentProcess());
    bound_ = false;
    miniDumpWriteDump_ = nullptr;
    symInitialize_ = nullptr;
    symSetOptions_ = nullptr;
    symGetSymFromAddr64_ = nullptr;
    symFromAddr_ = nullptr;
    symGetModuleInfo64_ = nullptr;
    stackWalk64_ = nullptr;
    symFunctionTableAccess64_ = nullptr;
    symGetModuleBase64_ = nullptr;
    symGetLineFromAddr64_ = nullptr;
    symCleanup_ = nullptr;
    ntQueryInformationThread_ = nullptr;
    ntdll_.unload();
    library_.unload();
}

bool DebugHelpApi::writeDump(HANDLE file, DWORD crashingThreadId, EXCEPTION_POINTERS* exception,
                             std::vector<ModuleRecord>& modules, std::vector<ThreadRecord>& threads)
{
    if (!bound_)
        return false;
    // Lives on this stack frame, which is enough because the callbacks arrive only while
    // MiniDumpWriteDump runs. Records are appended; the lists are not cleared first.
    DumpCollector collector(*this, modules, threads);
    MINIDUMP_CALLBACK_INFORMATION callback{};
    callback.CallbackRoutine = &DumpCollector::dumpCallback;
    callback.CallbackParam = &collector;
    MINIDUMP_EXCEPTION_INFORMATION information{};
    information.ThreadId = crashingThreadId;
    information.ExceptionPointers = exception;
    // The exception pointers are addresses in this process, which is also the one being dumped.
    // With a null `exception` the dump is written without an exception record.
    information.ClientPointers = FALSE;
    return miniDumpWriteDump_(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                              exception ? &information : nullptr, nullptr, &callback) != FALSE;
}

std::unique_ptr<StackWalker> DebugHelpApi::stackWalker(const CONTEXT& context)
{
    if (!bound_)
        return nullptr;
    return std::make_unique<ContextStackWalker>(*this, context);
}

bool DebugHelpApi::symbolName(std::uint64_t address, String& name, std::uint64_t& displacement)
{
    if (!bound_)
        return false;
    // SYMBOL_INFO ends in a one-character name array and the library writes on past it, so the
    // room for the name is allocated behind the struct. Zero filling keeps a terminator after the
    // longest name.
    std::vector<std::uint8_t> buffer(sizeof(SYMBOL_INFO) + kSymbolNameRoom + 1, 0);
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer.data());
    // The size of the struct alone, without the name room; the library uses it to check the layout
    // it was given.
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = kSymbolNameRoom;
    DWORD64 offset = 0;
    if (!symFromAddr_(GetCurrentProcess(), address, &offset, symbol))
        return false;
    name.assign(symbol->Name, strnlen(symbol->Name, kSymbolNameRoom));
    // Bytes from the symbol's start to the address: for a symbol at 0x401000, address 0x401010
    // gives 0x10. On failure neither output is touched.
    displacement = offset;
    return true;
}

// Same method as symbolName(), through the older call with its own struct and name room.
bool DebugHelpApi::legacySymbolName(std::uint64_t address, String& name, std::uint64_t& displacement)
{
    if (!bound_)
        return false;
    std::vector<std::uint8_t> buffer(sizeof(IMAGEHLP_SYMBOL64) + kLegacySymbolNameRoom + 1, 0);
    auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL64*>(buffer.data());
    symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
    symbol->MaxNameLength = kLegacySymbolNameRoom;
    DWORD64 offset = 0;
    if (!symGetSymFromAddr64_(GetCurrentProcess(), address, &offset, symbol))
        return false;
    name.assign(symbol->Name, strnlen(symbol->Name, kLegacySymbolNameRoom));
    displacement = offset;
    return true;
}

bool DebugHelpApi::moduleInfo(std::uint64_t address, String& shortName, std::uint64_t& base)
{
    if (!bound_)
        return false;
    IMAGEHLP_MODULE64 module{};
    module.SizeOfStruct = sizeof module;
    if (!symGetModuleInfo64_(GetCurrentProcess(), address, &module))
        return false;
    // The name sits in a fixed array, so the search for its end is bounded by the array's size.
    shortName.assign(module.ModuleName, strnlen(module.ModuleName, sizeof module.ModuleName));
    base = module.BaseOfImage;
    return true;
}

std::uint64_t DebugHelpApi::moduleBase(std::uint64_t address)
{
    // 0 means either that nothing is bound or that no known module holds the address.
    return bound_ ? symGetModuleBase64_(GetCurrentProcess(), address) : 0;
}

// Asks the Windows loader and not dbghelp, so it works without bind(). A loaded module's base
// address is its module handle; base 0 is the null handle, for which Windows gives the
// executable's path.
bool DebugHelpApi::moduleFilePath(std::uint64_t base, String& path)
{
    char buffer[MAX_PATH] = {};
    const DWORD length =
        GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(base)), buffer, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH long; it is refused instead of
    // being returned cut.
    if (length == 0 || length >= MAX_PATH)
        return false;
    path.assign(buffer, length);
    return true;
}

bool DebugHelpApi::sourceLine(std::uint64_t address, String& file, std::uint32_t& line)
{
    if (!bound_)
        return false;
    IMAGEHLP_LINE64 information{};
    information.SizeOfStruct = sizeof information;
    DWORD displacement = 0;
    // A line without a file name counts as not found. The displacement has to be passed but is not
    // used, so the line reported is the one the address falls in, not only one starting there.
    if (!symGetLineFromAddr64_(GetCurrentProcess(), address, &displacement, &information) ||
        !information.FileName)
        return false;
    file.assign(information.FileName);
    line = information.LineNumber;
    return true;
}

std::uint64_t DebugHelpApi::threadStartAddress(HANDLE thread) const
{
    if (!ntQueryInformationThread_ || !thread)
        return 0;
    ULONG_PTR start = 0;
    // Any status but 0 is taken as failure, and the caller gets 0 for an unknown start address.
    if (ntQueryInformationThread_(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) !=
        0)
        return 0;
    return start;
}

String DebugHelpApi::threadNameText(HANDLE thread, const CONTEXT& context) const
{
    // The thread information block starts with NT_TIB, whose ArbitraryUserPointer may name the thread.
    std::uintptr_t block = 0;
#ifdef _WIN64
    (void)context;
    // Laid out as the system fills it for this query: the size is checked there, so a changed or
    // missing member makes the call fail. Only tebBaseAddress is used.
    struct {
        LONG exitStatus;
        PVOID tebBaseAddress;
        PVOID uniqueProcess;
        PVOID uniqueThread;
        ULONG_PTR affinityMask;
        LONG priority;
        LONG basePriority;
    } basic{};
    if (!ntQueryInformationThread_ || !thread ||
        ntQueryInformationThread_(thread, kThreadBasicInformation, &basic, sizeof basic, nullptr) != 0) {
        return String();
    }
    block = reinterpret_cast<std::uintptr_t>(basic.tebBaseAddress);
#else
    // The 32-bit block is reached through the thread's FS selector.
    LDT_ENTRY entry{};
    if (!thread || !GetThreadSelectorEntry(thread, context.SegFs, &entry))
        return String();
    // The descriptor holds the base address in three pieces: low 0xE000, middle 0xFD and high 0x7F
    // give 0x7FFDE000.
    block = static_cast<std::uintptr_t>(entry.BaseLow) |
            (static_cast<std::uintptr_t>(entry.HighWord.Bytes.BaseMid) << 16) |
            (static_cast<std::uintptr_t>(entry.HighWord.Bytes.BaseHi) << 24);
#endif
    if (block == 0)
        return String();
    const auto* tib = reinterpret_cast<const NT_TIB*>(block);
    PVOID pointer = nullptr;
    // Taking the member's address reads nothing; the read itself goes through readMemory(), since
    // the block belongs to another thread and may be gone.
    if (!readMemory(&tib->ArbitraryUserPointer, &pointer, sizeof pointer))
        return String();
    // The slot is free for any use, so its value need not point at text; readText() bounds the
    // length and stops at the first unreadable byte.
    return readText(static_cast<const char*>(pointer), ThreadRecord::kMaxName);
}

// Joins the folders with semicolons in search order, the executable's first. With "C:\app" and
// only SYSTEMROOT set to "C:\Windows" the result is "C:\app;C:\Windows".
String symbolSearchPath(const char* executableDirectory)
{
    String path;
    const auto add = [&path](const char* piece) {
        path.append(piece);
        path.append(";");
    };
    add(executableDirectory);
    for (const char* name : {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"}) {
        char value[MAX_PATH * 4] = {};
        const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
        // For a value that does not fit, Windows returns the size needed, so the variable is left
        // out whole; unset or empty ones give 0 and are skipped.
        if (length > 0 && length < sizeof value)
            add(value);
    }
    // Drops the last semicolon. The executable's folder always adds one, even when empty, so the
    // length is at least 1 and the subtraction cannot wrap.
    path.truncate(path.length() - 1);
    return path;
}

} // namespace nivo
