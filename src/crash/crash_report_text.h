#pragma once
// The debug text written after a crash. Every line is formatted here from plain records, so the text
// can be checked without a crash; the Windows layer gathers the records and writes the lines.
#include "base/string.h"
#include "crash/crash_file_names.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nivo {

class SymbolSource;
class StackWalker;

inline constexpr std::uint32_t kAccessViolationCode = 0xC0000005;

// The readable name of an exception code; "Exception" for codes without one.
const char* exceptionName(std::uint32_t code);

struct ExceptionFacts {
    std::uint32_t code = 0;
    std::uint64_t address = 0;
    std::vector<std::uint64_t> parameters;
};

// "<name> [0x<code>] at 0x<address> in Thread <id>." — the id in decimal on the NT family, else hex.
String exceptionLine(const ExceptionFacts& exception, std::uint32_t threadId, bool ntFamily);
// "Write to location 0x..." / "Read from location 0x..."; empty unless an access violation with its
// two parameters.
String accessViolationLine(const ExceptionFacts& exception);

struct X86Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0, eip = 0;
    std::uint32_t eflags = 0;
    std::uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

struct X64Registers {
    std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0, rip = 0;
    std::uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
    std::uint32_t eflags = 0;
    std::uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

// The register block that follows the exception lines (it starts with an empty line).
String registerLines(const X86Registers& registers);
String registerLines(const X64Registers& registers);

struct ProcessorFacts {
    String name;
    String vendor;
    String identifier;
    unsigned megahertz = 0;
};

// "\r\n<name> <vendor> <identifier> <clock> Mhz" — without a line end of its own.
String processorLine(const ProcessorFacts& processor);

// A processor's clock: the registry's "~MHz", replaced by the clock the system reports (in Hz, 0 when
// it reports none); when that leaves 0, the measured clock, when it can be measured (`measure` set).
unsigned processorMegahertz(unsigned registryMegahertz, std::uint32_t reportedHertz,
                            const std::function<unsigned()>& measure);

struct OperatingSystemFacts {
    String name; // the platform name, without the service pack
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    String servicePack;
    bool ntFamily = true;
    bool wow64 = false;
    bool wine = false;
};

String operatingSystemLine(const OperatingSystemFacts& system);
// "x86" (or "x64" for the 64-bit build), " WOW64", " Ansi", " Wine".
String platformLine(const char* architecture, bool wow64, bool wine);

struct ModuleRecord {
    std::u16string path;
    std::uint64_t imageBase = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t checksum = 0;
    std::uint32_t timeStamp = 0; // seconds since 1970, UTC
    std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
    std::uint32_t productVersionMs = 0, productVersionLs = 0;
};

struct ThreadRecord {
    static constexpr std::size_t kMaxName = 99;
    std::uint32_t id = 0;
    std::uint64_t stackBase = 0;
    std::uint64_t stackEnd = 0;
    String name;
    std::uint64_t startAddress = 0; // 0 when not available
};

// A time stamp's local date and time, broken down.
struct CivilTime {
    unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

String moduleListHeader();
String moduleRow(const ModuleRecord& module, const CivilTime& localStamp);
String threadListHeader();
String threadRow(const ThreadRecord& thread, const char* startSymbol, bool ntFamily);

// A sign-extended 32-bit address (upper half all ones) with its upper half cleared.
std::uint64_t clearSignExtension(std::uint64_t address);

// Everything the debug text says, gathered before it is written.
struct CrashReportInput {
    bool hasException = false;
    ExceptionFacts exception;
    std::uint32_t threadId = 0;
    String registers; // registerLines of the build's layout
    std::vector<ProcessorFacts> processors;
    OperatingSystemFacts system;
    const char* architecture = "x86";
    std::vector<ModuleRecord> modules;
    std::vector<ThreadRecord> threads;
    std::function<CivilTime(std::uint32_t)> localTime; // time stamp to local date and time
    PersonalNames personal;                            // kept out of every line
};

// Writes the debug text in its order, one call of `write` per line or block, each without the user's
// profile folder and computer name. `symbols` and `stack`
// are null when the debug-help library could not be bound: then there is no stack section.
using ReportWriter = std::function<void(const String&)>;
void writeCrashReport(const CrashReportInput& input, SymbolSource* symbols, StackWalker* stack,
                      const ReportWriter& write);

} // namespace nivo
