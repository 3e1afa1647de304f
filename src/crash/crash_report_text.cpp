/*
 * Turns the gathered crash facts into the lines of the debug text and writes them in a fixed
 * order: exception and registers, processors, system, stack, modules, threads. The formatting
 * functions depend only on their arguments and return strings; `writeCrashReport` alone decides
 * which sections appear and passes each piece through the removal of personal names. Some pieces
 * begin with a line break that ends or sets off the piece before, so their order is part of the
 * layout.
 */
#include "crash/crash_report_text.h"

#include "base/code_page.h"
#include "crash/stack_description.h"

namespace nivo {

namespace {

using u64 = unsigned long long;

struct ExceptionNameEntry {
    std::uint32_t code;
    const char* name;
};

// The table is searched from the top, so its order has no meaning as long as no code appears
// twice.
constexpr ExceptionNameEntry kExceptionNames[] = {
    {0x40010005, "Control-C"},
    {0x40010008, "Control-Break"},
    {0x80000002, "Datatype Misalignment"},
    {0x80000003, "Breakpoint"},
    {0xC0000005, "Access Violation"},
    {0xC0000006, "In Page Error"},
    {0xC0000017, "No Memory"},
    {0xC000001D, "Illegal Instruction"},
    {0xC0000025, "Noncontinuable Exception"},
    {0xC0000026, "Invalid Disposition"},
    {0xC000008C, "Array Bounds Exceeded"},
    {0xC000008D, "Float Denormal Operand"},
    {0xC000008E, "Float Divide by Zero"},
    {0xC000008F, "Float Inexact Result"},
    {0xC0000090, "Float Invalid Operation"},
    {0xC0000091, "Float Overflow"},
    {0xC0000092, "Float Stack Check"},
    {0xC0000093, "Float Underflow"},
    {0xC0000094, "Integer Divide by Zero"},
    {0xC0000095, "Integer Overflow"},
    {0xC0000096, "Privileged Instruction"},
    {0xC00000FD, "Stack Overflow"},
    {0xC0000142, "DLL Initialization Failed"},
    {0xE06D7363, "Microsoft C++ Exception"},
};

} // namespace

const char* exceptionName(std::uint32_t code)
{
    for (const auto& entry : kExceptionNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "Exception";
}

// 0xFFFFFFFF80001000 becomes 0x80001000, while 0x00007FFF12345678 is returned unchanged because
// its upper half is not all ones.
std::uint64_t clearSignExtension(std::uint64_t address)
{
    return (address >> 32) == 0xFFFFFFFFu ? (address & 0xFFFFFFFFu) : address;
}

// Addresses are printed with at least eight digits: a 32-bit value gives exactly the x86 text, and the
// 64-bit build shows its whole addresses.
String exceptionLine(const ExceptionFacts& exception, std::uint32_t threadId, bool ntFamily)
{
    // Both formats take the same arguments, so only the form of the id differs: thread 1234 is
    // printed as "1234" or as "0x000004D2".
    String line;
    line.format(ntFamily ? "%s [0x%08X] at 0x%08llX in Thread %u.\r\n"
                         : "%s [0x%08X] at 0x%08llX in Thread 0x%08X.\r\n",
                exceptionName(exception.code), exception.code, static_cast<u64>(exception.address), threadId);
    return line;
}

String accessViolationLine(const ExceptionFacts& exception)
{
    String line;
    // The size is tested before the parameters are read below. The empty result tells
    // `writeCrashReport` to leave the line out.
    if (exception.code != kAccessViolationCode || exception.parameters.size() < 2)
        return line;
    line.format("%s location 0x%08llX.\r\n", exception.parameters[0] != 0 ? "Write to" : "Read from",
                static_cast<u64>(exception.parameters[1]));
    return line;
}

String registerLines(const X86Registers& r)
{
    String lines;
    // The arguments follow the text row by row, not the order of the members in the structure; a
    // register moved in one place must be moved in the other too.
    lines.format("\r\nEAX=0x%08X, CS=0x%04X, EIP=0x%08X, Flags=0x%08X\r\n"
                 "EBX=0x%08X, SS=0x%04X, ESP=0x%08X, EBP=0x%08X\r\n"
                 "ECX=0x%08X, DS=0x%04X, ESI=0x%08X, FS=0x%04X\r\n"
                 "EDX=0x%08X, ES=0x%04X, EDI=0x%08X, GS=0x%04X\r\n",
                 r.eax, r.cs, r.eip, r.eflags, r.ebx, r.ss, r.esp, r.ebp, r.ecx, r.ds, r.esi, r.fs, r.edx,
                 r.es, r.edi, r.gs);
    return lines;
}

// The x86 block widened to 64 bits, with the eight further registers of x86_64 after it.
String registerLines(const X64Registers& r)
{
    String lines;
    // The casts make each 64-bit argument the exact type that %llX expects, whatever type
    // `std::uint64_t` stands for. The flags and segment registers are narrower and need none.
    lines.format("\r\nRAX=0x%016llX, CS=0x%04X, RIP=0x%016llX, Flags=0x%08X\r\n"
                 "RBX=0x%016llX, SS=0x%04X, RSP=0x%016llX, RBP=0x%016llX\r\n"
                 "RCX=0x%016llX, DS=0x%04X, RSI=0x%016llX, FS=0x%04X\r\n"
                 "RDX=0x%016llX, ES=0x%04X, RDI=0x%016llX, GS=0x%04X\r\n"
                 "R8=0x%016llX, R9=0x%016llX, R10=0x%016llX, R11=0x%016llX\r\n"
                 "R12=0x%016llX, R13=0x%016llX, R14=0x%016llX, R15=0x%016llX\r\n",
                 static_cast<u64>(r.rax), r.cs, static_cast<u64>(r.rip), r.eflags, static_cast<u64>(r.rbx),
                 r.ss, static_cast<u64>(r.rsp), static_cast<u64>(r.rbp), static_cast<u64>(r.rcx), r.ds,
                 static_cast<u64>(r.rsi), r.fs, static_cast<u64>(r.rdx), r.es, static_cast<u64>(r.rdi), r.gs,
                 static_cast<u64>(r.r8), static_cast<u64>(r.r9), static_cast<u64>(r.r10),
                 static_cast<u64>(r.r11), static_cast<u64>(r.r12), static_cast<u64>(r.r13),
                 static_cast<u64>(r.r14), static_cast<u64>(r.r15));
    return lines;
}

String processorLine(const ProcessorFacts& processor)
{
    String line;
    // An empty field still leaves its space, so a processor without an identifier shows two spaces
    // before the clock.
    line.format("\r\n%s %s %s %u Mhz", processor.name.c_str(), processor.vendor.c_str(),
                processor.identifier.c_str(), processor.megahertz);
    return line;
}

unsigned processorMegahertz(unsigned registryMegahertz, std::uint32_t reportedHertz,
                            const std::function<unsigned()>& measure)
{
    // A reported 2,994,000,000 Hz gives 2994 whatever the registry says. A report below 1,000,000
    // Hz divides to 0 and leads to the measurement, not back to the registry value.
    unsigned megahertz = reportedHertz != 0 ? reportedHertz / 1000000u : registryMegahertz;
    if (megahertz == 0 && measure)
        megahertz = measure();
    return megahertz;
}

// Outside the NT family only the low word of the build is printed: 0x040A08AE gives 2222. The
// leading line break ends the last processor's line, which has none of its own.
String operatingSystemLine(const OperatingSystemFacts& system)
{
    // The 95/98/Me family keeps its version numbers in the high word of the build number.
    const unsigned build = system.ntFamily ? system.build : (system.build & 0xFFFFu);
    String line;
    line.format("\r\n%s [%u.%u] Build %u %s\r\n", system.name.c_str(), system.major, system.minor, build,
                system.servicePack.c_str());
    return line;
}

String platformLine(const char* architecture, bool wow64, bool wine)
{
    String line(architecture);
    if (wow64)
        line.append(" WOW64");
    line.append(" Ansi");
    if (wine)
        line.append(" Wine");
    line.append("\r\n");
    return line;
}

String moduleListHeader()
{
    return {"\r\nModuleList:\r\n"
            "    Size TimeStamp                      CheckSum   ImageBase  Versions\r\n"};
}

String moduleRow(const ModuleRecord& module, const CivilTime& localStamp)
{
    String date;
    // Day and hour are padded with a space, the rest with zeros, so that the date fills ten
    // characters and the time eight, as the columns of the row expect. An all-zero time keeps the
    // same width.
    date.format("%2u.%02u.%04u", localStamp.day, localStamp.month, localStamp.year);
    String time;
    time.format("%2u:%02u:%02u", localStamp.hour, localStamp.minute, localStamp.second);
    // Each 32-bit version value holds two 16-bit numbers: 0x00060001 splits into 6 and 1, printed
    // as "6.0001".
    const auto part = [](std::uint32_t half, bool high) {
        return static_cast<int>(high ? half >> 16 : half & 0xFFFFu);
    };
    const std::string path = utf16ToNarrow(module.path);
    String row;
    // The path comes last because its length varies; anything after it would fall out of its
    // column.
    row.format("%8u 0x%08X %10.10s %8.8s 0x%08X 0x%08llX %4d.%04d.%05d.%06d %4d.%04d.%05d.%06d - %s\r\n",
               module.imageSize, module.timeStamp, date.c_str(), time.c_str(), module.checksum,
               static_cast<u64>(module.imageBase), part(module.fileVersionMs, true),
               part(module.fileVersionMs, false), part(module.fileVersionLs, true),
               part(module.fileVersionLs, false), part(module.productVersionMs, true),
               part(module.productVersionMs, false), part(module.productVersionLs, true),
               part(module.productVersionLs, false), path.c_str());
    return row;
}

String threadListHeader()
{
    return {"\r\nThreadList:\r\n"
            "Id         StackBase  StackEnd   StartAddress\r\n"};
}

String threadRow(const ThreadRecord& thread, const char* startSymbol, bool ntFamily)
{
    String row;
    // Both forms of the id take eleven characters up to the next column, so one header serves
    // both. A null symbol is printed as empty text, since %s must not be given a null pointer.
    row.format(ntFamily ? "%-8u   0x%08llX 0x%08llX 0x%08llX %s %s\r\n"
                        : "0x%08X 0x%08llX 0x%08llX 0x%08llX %s %s\r\n",
               thread.id, static_cast<u64>(thread.stackBase), static_cast<u64>(thread.stackEnd),
               static_cast<u64>(thread.startAddress), startSymbol ? startSymbol : "", thread.name.c_str());
    return row;
}

void writeCrashReport(const CrashReportInput& input, SymbolSource* symbols, StackWalker* stack,
                      const ReportWriter& writeLine)
{
    // The dialog tells the user the files hold no personal information: paths below the profile
    // folder would name the user.
    const ReportWriter write = [&](const String& line) {
        // Each call is cleaned on its own, so a path has to arrive whole in one call to be
        // recognised. `writeStack` is given this same wrapper, which covers the stack lines as
        // well.
        writeLine(withoutPersonalNames(line, input.personal));
    };
    const bool nt = input.system.ntFamily;
    if (input.hasException) {
        write(exceptionLine(input.exception, input.threadId, nt));
        const String violation = accessViolationLine(input.exception);
        if (!violation.empty())
            write(violation);
        // The block was formatted beforehand, so this function need not know which register layout
        // the build uses.
        write(input.registers);
    }
    for (const auto& processor : input.processors)
        write(processorLine(processor));
    write(operatingSystemLine(input.system));
    write(platformLine(input.architecture, input.system.wow64, input.system.wine));

    // The stack is written only for a real exception, whereas the thread list below uses `symbols`
    // without one too.
    if (input.hasException && symbols && stack) {
        write(String("\r\nStack:\r\n"));
        writeStack(*symbols, *stack, write);
    }
    if (!input.modules.empty()) {
        write(moduleListHeader());
        // Without a conversion function the row shows zeros for date and time, and the raw stamp
        // is still printed in hex.
        for (const auto& module : input.modules)
            write(moduleRow(module, input.localTime ? input.localTime(module.timeStamp) : CivilTime{}));
    }
    if (!input.threads.empty()) {
        write(threadListHeader());
        for (const auto& thread : input.threads) {
            String symbol;
            // A start address of 0 means it is not known, so it is not looked up. After a failed
            // lookup the text is cleared, because the row is written in either case and must not
            // show a partial description.
            if (symbols && thread.startAddress != 0 &&
                !describeAddress(*symbols, thread.startAddress, false, symbol))
                symbol.clear();
            write(threadRow(thread, symbol.c_str(), nt));
        }
    }
}

} // namespace nivo
