#pragma once
// The image name of a process (Windows only): psapi on the NT family, else the tool-help snapshot,
// else the process list of NtQuerySystemInformation.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include "base/dynamic_library.h"
#include "capture/service_namer.h"

namespace nivo {

class WindowsProcessImageNames final : public ProcessImageNames {
public:
    struct Functions {
        using EnumProcessModules = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);
        using GetModuleBaseName = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
        using CreateSnapshot = HANDLE(WINAPI*)(DWORD, DWORD);
        using ProcessWalk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
        using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

        EnumProcessModules enumProcessModules = nullptr;
        GetModuleBaseName getModuleBaseName = nullptr;
        CreateSnapshot createSnapshot = nullptr;
        ProcessWalk processFirst = nullptr;
        ProcessWalk processNext = nullptr;
        QuerySystemInformation querySystemInformation = nullptr;
    };
    static constexpr ULONG kProcessInformation = 5;
    static constexpr ULONG kFirstBufferSize = 262144;
    static constexpr ULONG kBufferGrowth = 65536;

    WindowsProcessImageNames() = default;
    // With the functions given, open binds nothing (tests).
    explicit WindowsProcessImageNames(const Functions& functions) : functions_(functions), given_(true) {}

    void open() override; // psapi.dll, kernel32.dll and ntdll.dll
    void close() override;
    bool imageName(std::uint32_t processId, String& name) override;

    // The three ways, each on its own.
    bool nameFromModules(std::uint32_t processId, String& name);
    bool nameFromSnapshot(std::uint32_t processId, String& name);
    bool nameFromSystemInformation(std::uint32_t processId, String& name);

private:
    DynamicLibrary psapi_;
    DynamicLibrary kernel_;
    DynamicLibrary ntdll_;
    Functions functions_;
    bool given_ = false;
};

} // namespace nivo
