// The unhandled-exception filter and what it does: dump, debug text, problem report.
#include "crash/crash_reporter.h"

#include "base/handles_win32.h"
#include "base/module.h"
#include "base/platform_info.h"
#include "base/thread.h"
#include "crash/crash_platform_win32.h"
#include "crash/debug_help_api_win32.h"
#include "crash/error_reporting_registration_win32.h"

#include <windows.h>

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

void writeText(const KernelHandle& file, const String& text)
{
    DWORD written = 0;
    WriteFile(file.get(), text.c_str(), static_cast<DWORD>(text.length()), &written, nullptr);
}

// Where the two files go: beside the executable, else in the temporary directory.
struct FileBases {
    String primary;  // the executable's path without its extension, or "MiniDump"
    String fallback; // the temporary directory followed by "MiniDump"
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
        bases.fallback.assign(temporary, temporaryLength);
    bases.fallback.append("MiniDump");
    return bases;
}

// Creates "<base><suffix>" from the primary base, else from the fallback; `path` holds the last name tried.
bool createReportFile(const FileBases& bases, const char* suffix, KernelHandle& file, String& path)
{
    for (const String* base : {&bases.primary, &bases.fallback}) {
        path.format("%s%s", base->c_str(), suffix);
        file.reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file)
            return true;
    }
    return false;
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
String writeDumpFile(DebugHelpApi& api, const FileBases& bases, EXCEPTION_POINTERS* exception,
                     ErrorReportingRegistration& registration, CrashReportInput& input)
{
    String path;
    KernelHandle file;
    if (!createReportFile(bases, "_Debug.dmp", file, path))
        return path;
    registration.registerFile(path.c_str());
    const DWORD crashingThread = GetCurrentThreadId();
    Thread worker;
    const bool started = worker.start([&](Thread&) {
        api.writeDump(file.get(), crashingThread, exception, input.modules, input.threads);
        return 0;
    });
    if (started)
        worker.waitForEnd(0);
    return path;
}

// The executable's version resource.
class ExecutableVersionStrings final : public VersionStrings {
public:
    String value(const char* name) override { return versionString(name); }
};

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
        SetUnhandledExceptionFilter(topLevelFilter);
    } else if (installedReporter == this) {
        SetUnhandledExceptionFilter(nullptr);
        installedReporter = nullptr;
    }
    filterInstalled_ = on;
    return 1;
}

long CrashReporter::crashFilter(void* exceptionPointers)
{
    // A fault inside the handler (or on another thread meanwhile) is left to the system.
    if (entered_)
        return EXCEPTION_CONTINUE_SEARCH;
    entered_ = true;
    return handleCrash(exceptionPointers) == 1 ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
}

int CrashReporter::handleCrash(void* exceptionPointers)
{
    auto* exception = static_cast<EXCEPTION_POINTERS*>(exceptionPointers);
    const FileBases bases = fileBases();
    ErrorReportingRegistration registration;
    DebugHelpApi api;
    CrashReportInput input;

    String dumpPath;
    if (api.bind(symbolSearchPath(bases.executableDirectory.c_str()).c_str()))
        dumpPath = writeDumpFile(api, bases, exception, registration, input);

    String textPath;
    KernelHandle text;
    if (createReportFile(bases, "_Debug.txt", text, textPath)) {
        registration.registerFile(textPath.c_str());
        input.system = crash_platform::operatingSystemFacts(
            services_.platformName ? services_.platformName() : platformName(platformEditions()));
        input.architecture = kArchitecture;
        input.processors = crash_platform::processorFacts(input.system.ntFamily);
        input.threadId = GetCurrentThreadId();
        input.localTime = crash_platform::localTimeOf;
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
                         [&text](const String& line) { writeText(text, line); });
        SetErrorMode(previousMode);
        text.reset();
    }

    const int result = sendProblemReport(dumpPath.c_str(), textPath.c_str());
    api.unload();
    return result;
}

} // namespace nivo
