// Crashes on purpose with the program-wide crash reporter in place, and plays the user of the problem
// report dialog from a second thread: finds the dialog by its title, reports what it shows on standard
// output, types into it and presses "Send Problem Report" or "Don't Send".
//
//   crash_probe <mode> <report host:port> [milliseconds to wait before answering]
//
// The reporter is plugged in as Nivo.exe plugs it in (version resource, dialog, machine identity, HTTP
// client); the report host is the test's server on 127.0.0.1. The modes:
//   send, dont-send       write through a null pointer on the main thread, answer as named
//   send-while-loading    the same in the constructor of a static object, as the application object
//                         is one, before main runs: the reporter's filter must already be in place then
//   stack-overflow        endless recursion on the main thread; answers "Don't Send"
//   worker-thread         a null write on a worker thread; answers "Don't Send"
//   two-threads           two worker threads write through null pointers at the same moment; answers
//                         "Don't Send" to the one dialog there must be
#include "app/program_parts.h"
#include "crash/crash_reporter.h"
#include "resource.h"

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One whole line per call, whichever threads speak at once.
void say(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    std::strcat(line, "\n");
    std::fputs(line, stdout);
    std::fflush(stdout);
}

std::string windowText(HWND window)
{
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    char narrow[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

BOOL CALLBACK reportChild(HWND child, LPARAM)
{
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    say("CHILD class=%s id=%d visible=%d text=%s", className, GetDlgCtrlID(child),
        IsWindowVisible(child) ? 1 : 0, windowText(child).c_str());
    return TRUE;
}

// Plays the user: waits for the dialog, describes it, answers it.
void answerDialog(const std::string& title, bool send, int pause)
{
    HWND dialog = nullptr;
    for (int i = 0; i < 1200 && !dialog; ++i) {
        dialog = FindWindowA("#32770", title.c_str());
        if (!dialog)
            Sleep(100);
    }
    if (!dialog) {
        say("DIALOG not found");
        return;
    }
    Sleep(300); // let the dialog finish its set-up
    RECT frame{};
    GetWindowRect(dialog, &frame);
    say("DIALOG found title=%s size=%ldx%ld", windowText(dialog).c_str(), frame.right - frame.left,
        frame.bottom - frame.top);
    EnumChildWindows(dialog, reportChild, 0);
    if (send) {
        SetDlgItemTextA(dialog, 1004, "点击展开后崩溃");
        SetDlgItemTextA(dialog, 1005, "tester@example.org");
    }
    Sleep(static_cast<DWORD>(pause));
    const HWND button = GetDlgItem(dialog, send ? 1000 : 1001);
    say("PRESS %s", windowText(button).c_str());
    SendMessageA(button, BM_CLICK, 0, 0);
}

void writeThroughNull()
{
    // A null pointer the compiler cannot see, so the write really happens.
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

volatile int endRecursion = 0; // never set: the recursion only looks as if it could end

int recurseForever(int depth)
{
    volatile char block[512];
    block[0] = static_cast<char>(depth);
    if (endRecursion)
        return depth;
    return recurseForever(depth + 1) + block[0]; // not a tail call: every level keeps its frame
}

// Writes through a null pointer on a new thread, at the same moment as the other `crashers` do.
void crashOnWorkers(int crashers)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < crashers; ++i) {
        workers.emplace_back([&ready, crashers] {
            say("CRASHER %lu", GetCurrentThreadId());
            ready.fetch_add(1);
            while (ready.load() < crashers) {
            }
            writeThroughNull();
        });
    }
    for (auto& worker : workers)
        worker.join();
}

// Configures the reporter as start-up does, sets the user going and crashes as the mode says.
void crash(int argc, char** argv)
{
    const std::string mode = argv[1];
    const bool send = mode.compare(0, 4, "send") == 0;
    char temporary[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temporary);
    say("TEMP %s", temporary);
    say("THREAD %lu", GetCurrentThreadId());

    nivo::CrashReporterAdapter reporter(nivo::crashReporter());
    reporter.configure(IDI_PROGRAM, argv[2], nivo::kReportPath, nullptr, nullptr);

    const int pause = argc > 3 ? std::atoi(argv[3]) : 0; // time to look at the dialog, for people
    std::thread(answerDialog, nivo::executableVersionStrings().value("ProductName").str(), send, pause)
        .detach();

    if (mode == "stack-overflow")
        say("DEPTH %d", recurseForever(0));
    else if (mode == "worker-thread")
        crashOnWorkers(1);
    else if (mode == "two-threads")
        crashOnWorkers(2);
    else
        writeThroughNull();
    say("NOT REACHED");
}

// A static object constructed before main like Nivo.exe's application object, and before every other
// static object but the reporter: the earliest place a crash can happen that the filter must cover,
// whatever the order in which the objects are linked.
struct CrashWhileLoading {
    CrashWhileLoading()
    {
        if (__argc >= 3 && std::strcmp(__argv[1], "send-while-loading") == 0)
            crash(__argc, __argv);
    }
};
CrashWhileLoading crashWhileLoading __attribute__((init_priority(102)));

} // namespace

int main(int argc, char** argv)
{
    say("MAIN");
    if (argc < 3) {
        say("usage: crash_probe <send|dont-send|send-while-loading|stack-overflow|worker-thread|two-threads> "
            "<host:port>");
        return 2;
    }
    crash(argc, argv);
    return 1;
}
