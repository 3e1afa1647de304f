/*
 * Finds special folders and starts programs or documents through the Windows shell. A folder is
 * looked up through the shell's item list first and through shfolder.dll when that gives no path;
 * openDocument only converts its text and hands over to runProgram.
 */
#include "base/shell.h"

#include "base/code_page.h"
#include "base/dynamic_library.h"

#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>

namespace nivo {

namespace {

int folderFromShfolder(int folder, String& path)
{
    // Older systems have the folder API only in the redistributable shfolder.dll.
    using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
    DynamicLibrary shfolder("shfolder.dll");
    const auto getFolderPath = shfolder.function<GetFolderPathFn>("SHGetFolderPathA");
    char buffer[MAX_PATH] = {};
    // Only S_OK counts: S_FALSE, a success code for a folder that does not exist, is refused too.
    // On failure `path` keeps its old value.
    if (!getFolderPath || getFolderPath(nullptr, folder, nullptr, 0, buffer) != S_OK)
        return 0;
    path = buffer;
    return 1;
}

} // namespace

int specialFolder(int folder, String& path)
{
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, folder, &items)) && items) {
        char buffer[MAX_PATH] = {};
        // Fails for a virtual folder without a file system path; the list is freed before either
        // outcome is acted on.
        const BOOL found = SHGetPathFromIDListA(items, buffer);
        CoTaskMemFree(items); // the shell's allocator
        if (found && buffer[0]) {
            path = buffer;
            return 1;
        }
    }
    return folderFromShfolder(folder, path);
}

int runProgram(const char* file, const char* parameters, const char* directory, int showCommand)
{
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI; // failures are silent
    info.lpVerb = "open";
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = showCommand;
    return ShellExecuteExA(&info) ? 1 : 0;
}

int openDocument(std::u16string_view target)
{
    // Held in a variable so that the pointer passed on stays valid during the call.
    const std::string narrow = utf16ToNarrow(target);
    return runProgram(narrow.c_str());
}

} // namespace nivo
