/*
 * Finds the executable name of a process from its id, trying up to three system interfaces until
 * one gives a name. Their functions are looked up at run time and kept in one table of pointers; a
 * null entry makes the route that needs it return false, so that the next one runs. `open` has to
 * fill the table before a lookup, unless `given_` is set, when `open` and `close` leave it as it
 * is.
 */
#include "capture/windows_process_names.h"

#include "base/handles_win32.h"
#include "base/platform_info.h"

#include <winternl.h>

#include <cstring>
#include <memory>
#include <new>

namespace nivo {

namespace {

constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

} // namespace

void WindowsProcessImageNames::open()
{
    if (given_)
        return;
    // Starting from the closed state lets `open` be repeated, and leaves null pointers for a
    // library that fails to load.
    close();
    if (psapi_.load("psapi.dll")) {
        functions_.enumProcessModules = psapi_.function<Functions::EnumProcessModules>("EnumProcessModules");
        functions_.getModuleBaseName = psapi_.function<Functions::GetModuleBaseName>("GetModuleBaseNameA");
    }
    if (kernel_.load("kernel32.dll")) {
        functions_.createSnapshot = kernel_.function<Functions::CreateSnapshot>("CreateToolhelp32Snapshot");
        functions_.processFirst = kernel_.function<Functions::ProcessWalk>("Process32First");
        functions_.processNext = kernel_.function<Functions::ProcessWalk>("Process32Next");
    }
    if (ntdll_.load("ntdll.dll"))
        functions_.querySystemInformation =
            ntdll_.function<Functions::QuerySystemInformation>("NtQuerySystemInformation");
}

void WindowsProcessImageNames::close()
{
    if (given_)
        return;
    // The pointers are cleared before the libraries go, so none is left aimed at unloaded code.
    functions_ = Functions{};
    ntdll_.unload();
    kernel_.unload();
    psapi_.unload();
}

bool WindowsProcessImageNames::imageName(std::uint32_t processId, String& name)
{
    // psapi exists only on the NT family.
    if ((platformCode() & platform::kNt) && nameFromModules(processId, name))
        return true;
    return nameFromSnapshot(processId, name) || nameFromSystemInformation(processId, name);
}

bool WindowsProcessImageNames::nameFromModules(std::uint32_t processId, String& name)
{
    if (!functions_.enumProcessModules || !functions_.getModuleBaseName)
        return false;
    const KernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process)
        return false;
    // Room for one handle is enough: EnumProcessModules succeeds with a short array, puts the
    // executable itself first and reports the full size in `needed`.
    HMODULE first = nullptr;
    DWORD needed = 0;
    if (!functions_.enumProcessModules(process.get(), &first, sizeof first, &needed) || !first)
        return false;
    char text[MAX_PATH] = {};
    if (functions_.getModuleBaseName(process.get(), first, text, sizeof text) == 0)
        return false;
    name = text;
    return true;
}

bool WindowsProcessImageNames::nameFromSnapshot(std::uint32_t processId, String& name)
{
    if (!functions_.createSnapshot || !functions_.processFirst || !functions_.processNext)
        return false;
    const KernelHandle snapshot(functions_.createSnapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = functions_.processFirst(snapshot.get(), &entry); more;
         more = functions_.processNext(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != processId)
            continue;
        // Older systems give the full path; the name is what follows the last separator.
        String path(entry.szExeFile);
        name = path.fileName();
        // A path with nothing after its last separator is kept whole.
        if (name.empty())
            name = path;
        return !name.empty();
    }
    return false;
}

bool WindowsProcessImageNames::nameFromSystemInformation(std::uint32_t processId, String& name)
{
    if (!functions_.querySystemInformation)
        return false;
    ULONG size = kFirstBufferSize;
    std::unique_ptr<std::uint8_t[]> buffer;
    LONG status = kInfoLengthMismatch;
    // The list can grow between two calls, so the size in `returned` is not relied on: the buffer
    // grows by a fixed step until the list fits, another status comes back or the allocation
    // fails.
    while (status == kInfoLengthMismatch) {
        buffer.reset(new (std::nothrow) std::uint8_t[size]);
        if (!buffer)
            return false;
        ULONG returned = 0;
        status = functions_.querySystemInformation(kProcessInformation, buffer.get(), size, &returned);
        if (status == kInfoLengthMismatch)
            size += kBufferGrowth;
    }
    if (status < 0)
        return false;
    // The bound keeps the fixed part of a record inside the buffer before any of it is read.
    for (ULONG offset = 0; offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= size;) {
        const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.get() + offset);
        if (reinterpret_cast<std::uintptr_t>(record->UniqueProcessId) == processId) {
            if (!record->ImageName.Buffer || record->ImageName.Length == 0)
                return false;
            // `Length` counts bytes: 22 of them make the 11 characters of "notepad.exe". The text
            // lies inside `buffer`, which must live until the conversion is done.
            const std::u16string_view wide(reinterpret_cast<const char16_t*>(record->ImageName.Buffer),
                                           record->ImageName.Length / sizeof(WCHAR));
            name = String();
            name.assignUtf16(wide);
            return !name.empty();
        }
        if (record->NextEntryOffset == 0)
            break;
        // The offset counts from the current record, not from the start of the buffer, so it is
        // added up.
        offset += record->NextEntryOffset;
    }
    return false;
}

} // namespace nivo
