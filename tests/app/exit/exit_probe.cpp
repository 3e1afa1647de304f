// Starts Nivo.exe (portable), chooses Exit from its tray menu's command at a given moment and reports
// how long the program took to end. Run by exit_driver.py under Wine, one run per case.
//
//   exit_probe <Nivo.exe> <milliseconds after start> [dialog|question]
//
// "dialog": at that moment opens the configuration dialog, ticks "使用另类风格" and chooses Exit with
// the dialog still open. "question": waits for the update question and chooses Exit while it is on
// screen. Prints "EXITED <ms> <code>" or "HUNG"; a hung program is ended by force.
#include <windows.h>

#include "resource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kExitLimit = 10000;

struct Search {
    DWORD processId;
    const char* classPrefix;
    bool visibleOnly;
    HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (owner != search->processId ||
        std::strncmp(name, search->classPrefix, std::strlen(search->classPrefix)) != 0 ||
        (search->visibleOnly && !IsWindowVisible(window)))
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND findWindow(DWORD processId, const char* classPrefix, bool visibleOnly, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    for (;;) {
        Search search{processId, classPrefix, visibleOnly, nullptr};
        EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr || GetTickCount() - start >= milliseconds)
            return search.found;
        Sleep(10);
    }
}

void clickAlternativeStyle(DWORD processId)
{
    HWND dialog = findWindow(processId, "#32770", true, 20000);
    if (dialog == nullptr) {
        std::printf("NO DIALOG\n");
        return;
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, IDC_ALTERNATIVE_STYLE), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &ignored);
    std::printf("DIALOG OPEN\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string program = argv[1];
    const DWORD delay = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    const bool dialog = argc > 3 && std::strcmp(argv[3], "dialog") == 0;
    const bool question = argc > 3 && std::strcmp(argv[3], "question") == 0;

    std::string commandLine = "\"" + program + "\" -p";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("NOT STARTED %lu\n", GetLastError());
        return 1;
    }
    const DWORD started = GetTickCount();
    // The window exists from the start of start-up, which runs while it is being created.
    HWND main = findWindow(process.dwProcessId, "Halvo_{", false, 30000);
    if (main == nullptr) {
        std::printf("NO WINDOW\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    const DWORD elapsed = GetTickCount() - started;
    if (elapsed < delay)
        Sleep(delay - elapsed);
    if (dialog) {
        PostMessageA(main, WM_COMMAND, IDM_CONFIGURE, 0);
        clickAlternativeStyle(process.dwProcessId);
    }
    if (question)
        std::printf(findWindow(process.dwProcessId, "#32770", true, 30000) ? "QUESTION OPEN\n"
                                                                           : "NO QUESTION\n");

    PostMessageA(main, WM_COMMAND, IDM_EXIT, 0);
    const DWORD asked = GetTickCount();
    std::printf("EXIT POSTED %lu\n", asked - started);
    if (WaitForSingleObject(process.hProcess, kExitLimit) != WAIT_OBJECT_0) {
        std::printf("HUNG\n");
        std::fflush(stdout);
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("EXITED %lu %lu\n", GetTickCount() - asked, code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
