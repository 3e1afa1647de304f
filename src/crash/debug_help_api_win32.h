#pragma once
// DebugHelpApi: dbghelp.dll bound at run time while a crash is handled, for the minidump, the symbols
// and the stack walk. Systems without it (or with one lacking an entry point) get no dump and no stack.
#include "base/dynamic_library.h"
#include "crash/crash_report_text.h"
#include "crash/stack_description.h"

#include <windows.h>

#include <dbghelp.h>

#include <memory>
#include <vector>

namespace nivo {

class DebugHelpApi final : public SymbolSource {
public:
    DebugHelpApi() = default;
    ~DebugHelpApi() override { unload(); }
    DebugHelpApi(const DebugHelpApi&) = delete;
    DebugHelpApi& operator=(const DebugHelpApi&) = delete;

    // Loads the library, looks up every entry point and initialises the symbol handler for this
    // process with `symbolPath`. False (and nothing kept) when any required piece is missing.
    bool bind(const char* symbolPath);
    void unload();
    bool bound() const { return bound_; }

    // Writes a normal minidump of this process on the calling thread, collecting the modules and
    // threads the writer reports. `exception` may be null.
    bool writeDump(HANDLE file, DWORD crashingThreadId, EXCEPTION_POINTERS* exception,
                   std::vector<ModuleRecord>& modules, std::vector<ThreadRecord>& threads);

    // A fresh walk over the stack of `context` (copied).
    std::unique_ptr<StackWalker> stackWalker(const CONTEXT& context);

    // SymbolSource
    bool symbolName(std::uint64_t address, String& name, std::uint64_t& displacement) override;
    bool legacySymbolName(std::uint64_t address, String& name, std::uint64_t& displacement) override;
    bool moduleInfo(std::uint64_t address, String& shortName, std::uint64_t& base) override;
    std::uint64_t moduleBase(std::uint64_t address) override;
    bool moduleFilePath(std::uint64_t base, String& path) override;
    bool sourceLine(std::uint64_t address, String& file, std::uint32_t& line) override;

    // The thread's start address (NtQueryInformationThread, ThreadQuerySetWin32StartAddress); 0 when
    // not available.
    std::uint64_t threadStartAddress(HANDLE thread) const;
    // The text the thread's information block's user pointer points to; empty when none.
    String threadNameText(HANDLE thread, const CONTEXT& context) const;

private:
    friend class DumpCollector;
    friend class ContextStackWalker;

    using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                    PMINIDUMP_EXCEPTION_INFORMATION,
                                                    PMINIDUMP_USER_STREAM_INFORMATION,
                                                    PMINIDUMP_CALLBACK_INFORMATION);
    using SymInitializeFunction = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
    using SymSetOptionsFunction = DWORD(WINAPI*)(DWORD);
    using SymGetSymFromAddr64Function = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PIMAGEHLP_SYMBOL64);
    using SymFromAddrFunction = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
    using SymGetModuleInfo64Function = BOOL(WINAPI*)(HANDLE, DWORD64, PIMAGEHLP_MODULE64);
    using StackWalk64Function = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID,
                                              PREAD_PROCESS_MEMORY_ROUTINE64,
                                              PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                                              PTRANSLATE_ADDRESS_ROUTINE64);
    using SymGetLineFromAddr64Function = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
    using SymCleanupFunction = BOOL(WINAPI*)(HANDLE);
    using NtQueryInformationThreadFunction = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

    DynamicLibrary library_;
    DynamicLibrary ntdll_;
    bool bound_ = false;
    MiniDumpWriteDumpFunction miniDumpWriteDump_ = nullptr;
    SymInitializeFunction symInitialize_ = nullptr;
    SymSetOptionsFunction symSetOptions_ = nullptr;
    SymGetSymFromAddr64Function symGetSymFromAddr64_ = nullptr;
    SymFromAddrFunction symFromAddr_ = nullptr;
    SymGetModuleInfo64Function symGetModuleInfo64_ = nullptr;
    StackWalk64Function stackWalk64_ = nullptr;
    PFUNCTION_TABLE_ACCESS_ROUTINE64 symFunctionTableAccess64_ = nullptr;
    PGET_MODULE_BASE_ROUTINE64 symGetModuleBase64_ = nullptr;
    SymGetLineFromAddr64Function symGetLineFromAddr64_ = nullptr;
    SymCleanupFunction symCleanup_ = nullptr; // optional: releases the symbol handler on unload
    NtQueryInformationThreadFunction ntQueryInformationThread_ = nullptr; // optional
};

// The symbol search path: the executable's directory (with its backslash), then _NT_SYMBOL_PATH,
// _NT_ALTERNATE_SYMBOL_PATH and SYSTEMROOT when set, separated by ';'.
String symbolSearchPath(const char* executableDirectory);

} // namespace nivo
