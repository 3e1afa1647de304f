// The unhandled-exception filter and what it does: dump, debug text, problem report.
#include "crash/crash_reporter.h"

#include "base/handles_win32.h"
#include "base/module.h"
#include "base/platform_info.h"
#include "base/thread.h"
#include "crash/crash_file_names.h"
#include "crash/crash_platform_win32.h"
#include "crash/debug_help_api_win32.h"
#include "crash/error_reporting_registration_win32.h"

#include <windows.h>

#include <atomic>
#include <utility>

namespace nivo {

namespace {

#ifdef _WIN64
constexpr const char* kArchitecture = "x64";
#else
constexpr const char* kArchitecture = "x86";
#endif

CrashReporter* installedReporter = nullptr;

LONG WINAPI topLevelFilter(EXCEPTION_POINTERS* exception)
{
    return installedReporter ? installedReporter->crashFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// A thread whose stack overflowed has too little stack left for the search through the frame-based
// handlers, which leads to the unhandled-exception filter (Wine leaves it under 2 KB). A vectored
// handler runs before that search and hands the crash to the reporting thread at once; the process
// then ends as the filter's verdict would end it.
LONG WINAPI stackOverflowHandler(EXCEPTION_POINTERS* exception)
{
    if (!installedReporter || exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    if (installedReporter->crashFilter(exception) == EXCEPTION_EXECUTE_HANDLER)
        TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Vectored handlers exist from Windows XP on; before that the filter alone reports overflows.
class VectoredHandler {
public:
    void install(PVECTORED_EXCEPTION_HANDLER handler)
    {
        using Add = PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER);
        if (const auto add = reinterpret_cast<Add>(kernelFunction("AddVectoredExceptionHandler")))
            handle_ = add(1, handler);
    }
    void remove()
    {
        using Remove = ULONG(WINAPI*)(PVOID);
        const auto removeHandler = reinterpret_cast<Remove>(kernelFunction("RemoveVectoredExceptionHandler"));
        if (handle_ && removeHandler)
            removeHandler(handle_);
        handle_ = nullptr;
    }

private:
    static void* kernelFunction(const char* name)
    {
        return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
    }

    PVOID handle_ = nullptr;
};

constinit VectoredHandler overflowHandler;

void writeText(const KernelHandle& file, const String& text)
{
    DWORD written = 0;
    WriteFile(file.get(), text.c_str(), static_cast<DWORD>(text.length()), &written, nullptr);
}

// Where the two files go: beside the executable, else in the temporary directory.
struct FileBases {
    String primary;         // the executable's path without its extension, or "MiniDump"
    String temporaryFolder; // with its trailing backslash; empty when unknown
    String executableDirectory;
};

FileBases fileBases()
{
    FileBases bases;
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        bases.primary.assign(path, length);
        bases.executableDirectory = bases.primary;
        bases.executableDirectory.cutToDirectory();
        const std::size_t dot = bases.primary.findLast('.');
        if (dot != String::npos)
            bases.primary.truncate(dot);
    } else {
        bases.primary.assign("MiniDump");
    }
    char temporary[MAX_PATH] = {};
    const DWORD temporaryLength = GetTempPathA(MAX_PATH, temporary);
    if (temporaryLength > 0 && temporaryLength < MAX_PATH)
        bases.temporaryFolder.assign(temporary, temporaryLength);
    return bases;
}

// A random tag for the file names, from a new GUID (random on every system that has it).
std::uint32_t randomTag()
{
    GUID guid{};
    CoCreateGuid(&guid);
    return guid.Data1 ^ (static_cast<std::uint32_t>(guid.Data4[4]) << 24 | guid.Data4[5] << 16 |
                         guid.Data4[6] << 8 | guid.Data4[7]);
}

// Only a new file: an existing name, or a link laid at it, makes this fail rather than be written through.
KernelHandle createNewFile(const String& path)
{
    return KernelHandle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct ReportFiles {
    KernelHandle dump;
    KernelHandle text;
    String dumpPath; // empty when no dump is written
    String textPath; // the last name tried
};

// Creates the debug text, and with `withDump` the dump beside it under the same stem, at the first
// stem where all of them can be made new.
bool createReportFiles(const FileBases& bases, bool withDump, ReportFiles& files)
{
    for (const String& stem : crashFileStems(bases.primary, bases.temporaryFolder, randomTag)) {
        files.textPath.format("%s_Debug.txt", stem.c_str());
        files.text = createNewFile(files.textPath);
        if (!files.text)
            continue;
        if (!withDump)
            return true;
        files.dumpPath.format("%s_Debug.dmp", stem.c_str());
        files.dump = createNewFile(files.dumpPath);
        if (files.dump)
            return true;
        files.text.reset();
        DeleteFileA(files.textPath.c_str());
    }
    files.dumpPath.clear();
    return false;
}

// The user's profile folder, as the paths in the text may write it, and the computer's name.
PersonalNames personalNames()
{
    PersonalNames names;
    char profile[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        names.profileFolders.emplace_back(profile);
        char shortForm[MAX_PATH] = {};
        const DWORD shortLength = GetShortPathNameA(profile, shortForm, MAX_PATH);
        if (shortLength > 0 && shortLength < MAX_PATH)
            names.profileFolders.emplace_back(shortForm);
    }
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD computerLength = sizeof computer;
    if (GetComputerNameA(computer, &computerLength))
        names.computerName.assign(computer, computerLength);
    return names;
}

String registerText(const CONTEXT& c)
{
#ifdef _WIN64
    X64Registers r;
    r.rax = c.Rax, r.rbx = c.Rbx, r.rcx = c.Rcx, r.rdx = c.Rdx, r.rsi = c.Rsi, r.rdi = c.Rdi;
    r.rbp = c.Rbp, r.rsp = c.Rsp, r.rip = c.Rip;
    r.r8 = c.R8, r.r9 = c.R9, r.r10 = c.R10, r.r11 = c.R11, r.r12 = c.R12, r.r13 = c.R13, r.r14 = c.R14;
    r.r15 = c.R15;
    r.eflags = c.EFlags;
    r.cs = c.SegCs, r.ss = c.SegSs, r.ds = c.SegDs, r.es = c.SegEs, r.fs = c.SegFs, r.gs = c.SegGs;
#else
    X86Registers r;
    r.eax = c.Eax, r.ebx = c.Ebx, r.ecx = c.Ecx, r.edx = c.Edx, r.esi = c.Esi, r.edi = c.Edi;
    r.ebp = c.Ebp, r.esp = c.Esp, r.eip = c.Eip;
    r.eflags = c.EFlags;
    r.cs = static_cast<std::uint16_t>(c.SegCs), r.ss = static_cast<std::uint16_t>(c.SegSs);
    r.ds = static_cast<std::uint16_t>(c.SegDs), r.es = static_cast<std::uint16_t>(c.SegEs);
    r.fs = static_cast<std::uint16_t>(c.SegFs), r.gs = static_cast<std::uint16_t>(c.SegGs);
#endif
    return registerLines(r);
}

ExceptionFacts exceptionFacts(const EXCEPTION_RECORD& record)
{
    ExceptionFacts facts;
    facts.code = record.ExceptionCode;
    facts.address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    const DWORD count = record.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? record.NumberParameters
                                                                               : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < count; ++i)
        facts.parameters.push_back(record.ExceptionInformation[i]);
    return facts;
}

// The minidump, written from a worker thread so that the crashing thread's stack is seen from outside.
void writeDumpFile(DebugHelpApi& api, const KernelHandle& file, EXCEPTION_POINTERS* exception,
                   DWORD crashingThread, CrashEntry& entry, CrashReportInput& input)
{
    Thread worker;
    const bool started = worker.start([&](Thread&) {
        entry.addHelper(GetCurrentThreadId());
        api.writeDump(file.get(), crashingThread, exception, input.modules, input.threads);
        return 0;
    });
    if (started)
        worker.waitForEnd(0);
}

// The executable's version resource.
class ExecutableVersionStrings final : public VersionStrings {
public:
    String value(const char* name) override { return versionString(name); }
};

// A crashed thread that is not the first one waits here for the end of the process, which the
// handling of the first crash brings.
[[noreturn]] void parkThread()
{
    for (;;)
        Sleep(INFINITE);
}

} // namespace

// The thread that writes the report of the crash. It is started with the filter and waits, so that a
// crashed thread, whose stack may have overflowed, only wakes it and waits in turn: making a thread
// takes more stack than an overflowed one has left.
class ReportingThread {
public:
    constexpr ReportingThread() = default;
    ~ReportingThread() { stop(); }
    ReportingThread(const ReportingThread&) = delete;
    ReportingThread& operator=(const ReportingThread&) = delete;

    void start(CrashReporter& reporter)
    {
        stop();
        reporter_ = &reporter;
        crashed_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        reported_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (crashed_ && reported_)
            thread_.reset(CreateThread(nullptr, 0, &ReportingThread::run, this, 0, nullptr));
    }

    void stop()
    {
        if (thread_) {
            reporter_ = nullptr; // wakes it to end
            SetEvent(crashed_.get());
            WaitForSingleObject(thread_.get(), INFINITE);
        }
        thread_.reset();
        crashed_.reset();
        reported_.reset();
    }

    // On the crashed thread: the report's result, written here when the thread is not there.
    int report(CrashReporter& reporter, EXCEPTION_POINTERS* exception, DWORD crashingThread)
    {
        if (!thread_ || reporter_.load() != &reporter)
            return reporter.handleCrashOf(exception, crashingThread);
        exception_ = exception;
        crashingThread_ = crashingThread;
        SetEvent(crashed_.get());
        WaitForSingleObject(reported_.get(), INFINITE);
        return result_;
    }

private:
    static DWORD WINAPI run(void* parameter)
    {
        auto& self = *static_cast<ReportingThread*>(parameter);
        WaitForSingleObject(self.crashed_.get(), INFINITE);
        if (CrashReporter* reporter = self.reporter_.load()) {
            reporter->entry_.addHelper(GetCurrentThreadId());
            self.result_ = reporter->handleCrashOf(self.exception_, self.crashingThread_);
            SetEvent(self.reported_.get());
        }
        return 0;
    }

    std::atomic<CrashReporter*> reporter_{nullptr};
    EXCEPTION_POINTERS* exception_ = nullptr;
    DWORD crashingThread_ = 0;
    int result_ = 0;
    KernelHandle crashed_;
    KernelHandle reported_;
    KernelHandle thread_;
};

namespace {

// Made by the first installation of the filter, while the program loads, and so destroyed after the
// program-wide reporter, whose end uninstalls the filter.
ReportingThread& reportingThread()
{
    static ReportingThread thread;
    return thread;
}

} // namespace

VersionStrings& executableVersionStrings()
{
    static ExecutableVersionStrings strings;
    return strings;
}

int CrashReporter::installFilter(bool on)
{
    if (on) {
        installedReporter = this;
        reportingThread().start(*this);
        SetUnhandledExceptionFilter(topLevelFilter);
        overflowHandler.install(stackOverflowHandler);
    } else if (installedReporter == this) {
        overflowHandler.remove();
        reportingThread().stop();
        SetUnhandledExceptionFilter(nullptr);
        installedReporter = nullptr;
    }
    filterInstalled_ = on;
    return 1;
}

long CrashReporter::crashFilter(void* exceptionPointers)
{
    switch (entry_.claim(GetCurrentThreadId())) {
    case CrashEntry::Verdict::LeaveToSystem:
        return EXCEPTION_CONTINUE_SEARCH;
    case CrashEntry::Verdict::Park:
        parkThread();
    case CrashEntry::Verdict::Handle:
        break;
    }
    const int result = reportingThread().report(*this, static_cast<EXCEPTION_POINTERS*>(exceptionPointers),
                                                GetCurrentThreadId());
    return result == 1 ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
}

int CrashReporter::handleCrash(void* exceptionPointers)
{
    return handleCrashOf(exceptionPointers, GetCurrentThreadId());
}

int CrashReporter::handleCrashOf(void* exceptionPointers, std::uint32_t crashingThread)
{
    auto* exception = static_cast<EXCEPTION_POINTERS*>(exceptionPointers);
    const FileBases bases = fileBases();
    ErrorReportingRegistration registration;
    DebugHelpApi api;
    CrashReportInput input;

    const bool debugHelp = api.bind(symbolSearchPath(bases.executableDirectory.c_str()).c_str());
    ReportFiles files;
    if (!createReportFiles(bases, debugHelp, files) && debugHelp)
        static_cast<void>(createReportFiles(bases, false, files)); // the text alone, at least
    if (files.dump) {
        registration.registerFile(files.dumpPath.c_str());
        writeDumpFile(api, files.dump, exception, crashingThread, entry_, input);
        files.dump.reset();
    }

    if (files.text) {
        registration.registerFile(files.textPath.c_str());
        input.system = crash_platform::operatingSystemFacts(
            services_.platformName ? services_.platformName() : platformName(platformEditions()));
        input.architecture = kArchitecture;
        input.processors = crash_platform::processorFacts(input.system.ntFamily);
        input.threadId = crashingThread;
        input.localTime = crash_platform::localTimeOf;
        input.personal = personalNames();
        std::unique_ptr<StackWalker> walker;
        if (exception && exception->ExceptionRecord && exception->ContextRecord) {
            input.hasException = true;
            input.exception = exceptionFacts(*exception->ExceptionRecord);
            input.registers = registerText(*exception->ContextRecord);
            walker = api.stackWalker(*exception->ContextRecord);
        }
        // No "insert a disk" boxes while symbols are looked up for the stack.
        const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
        writeCrashReport(input, api.bound() ? &api : nullptr, walker.get(),
                         [&files](const String& line) { writeText(files.text, line); });
        SetErrorMode(previousMode);
        files.text.reset();
    }

    const int result = sendProblemReport(files.dumpPath.c_str(), files.textPath.c_str());
    api.unload();
    return result;
}

} // namespace nivo
