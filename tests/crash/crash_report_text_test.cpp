// The debug text after a crash, byte for byte, from synthetic records.
#include "crash/crash_report_text.h"
#include "crash/stack_description.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nivo {

namespace {

// A debug-help library that knows a few symbols, modules and source lines.
class FakeSymbols : public SymbolSource {
public:
    // One scripted answer of a symbol lookup. The displacement is handed back as written here; the
    // fake doesn't compute it from the map key, so a test may pick any value for the offset text.
    struct Symbol {
        std::string name;
        std::uint64_t displacement;
        // Selects which of the two lookups answers. With true, legacySymbolName finds the symbol
        // and symbolName fails; with false it is the other way round. An address can therefore
        // prove that the second lookup was tried.
        bool legacyOnly;
    };
    struct Module {
        std::uint64_t base;
        std::uint64_t size;
        std::string shortName; // empty: SymGetModuleInfo64 fails for it
        std::string path;      // empty: GetModuleFileNameA fails for it
    };
    struct Line {
        std::string file;
        std::uint32_t line;
    };

    // The key must equal the queried address exactly. Unlike a real symbol table, a lookup one
    // byte further on finds nothing, so each address a test describes needs its own entry. The
    // lines map works the same way.
    std::map<std::uint64_t, Symbol> symbols;
    std::vector<Module> modules;
    std::map<std::uint64_t, Line> lines;

    bool symbolName(std::uint64_t address, String& name, std::uint64_t& displacement) override
    {
        return find(address, false, name, displacement);
    }
    bool legacySymbolName(std::uint64_t address, String& name, std::uint64_t& displacement) override
    {
        return find(address, true, name, displacement);
    }
    // On failure both outputs stay untouched. A module with an empty shortName fails here but is
    // still found by moduleBase, which lets a test drive the path from base address to file path.
    bool moduleInfo(std::uint64_t address, String& shortName, std::uint64_t& base) override
    {
        const Module* module = moduleAt(address);
        if (!module || module->shortName.empty())
            return false;
        shortName.assign(module->shortName);
        base = module->base;
        return true;
    }
    // Zero stands for "no module", so a fake module must not be based at 0.
    std::uint64_t moduleBase(std::uint64_t address) override
    {
        const Module* module = moduleAt(address);
        return module ? module->base : 0;
    }
    // Compares with the module's base and not with its range: an address inside the module finds
    // nothing, so the caller has to pass what moduleBase returned.
    bool moduleFilePath(std::uint64_t base, String& path) override
    {
        for (const auto& module : modules) {
            if (module.base == base && !module.path.empty()) {
                path.assign(module.path);
                return true;
            }
        }
        return false;
    }
    bool sourceLine(std::uint64_t address, String& file, std::uint32_t& line) override
    {
        const auto found = lines.find(address);
        if (found == lines.end())
            return false;
        file.assign(found->second.file);
        line = found->second.line;
        return true;
    }

private:
    bool find(std::uint64_t address, bool legacy, String& name, std::uint64_t& displacement)
    {
        const auto found = symbols.find(address);
        // Both conditions fail alike, so the caller can't tell an unknown address from one that
        // belongs to the other lookup.
        if (found == symbols.end() || found->second.legacyOnly != legacy)
            return false;
        name.assign(found->second.name);
        displacement = found->second.displacement;
        return true;
    }
    const Module* moduleAt(std::uint64_t address) const
    {
        for (const auto& module : modules) {
            // The range is half open. For base 0x400000 and size 0x10000, 0x40FFFF belongs to the
            // module and 0x410000 does not. If ranges overlap, the first entry in the vector wins.
            if (address >= module.base && address < module.base + module.size)
                return &module;
        }
        return nullptr;
    }
};

// Plays back a fixed list of frames. The steps counter tells a test how many frames were taken,
// which can differ from the number of lines written.
class ScriptedWalk : public StackWalker {
public:
    std::vector<StackFrame> frames;
    std::size_t steps = 0;
    bool next(StackFrame& frame) override
    {
        // A call past the end fails without changing the frame or counting a step, so steps can't
        // exceed the number of frames. A walk with no frames fails at once.
        if (steps >= frames.size())
            return false;
        frame = frames[steps++];
        return true;
    }
};

// Builds a frame with the same four parameters each time, which is why the stack lines expected
// below share the tail (0x1,0xAB,0x0,0xFFFFFFFF).
StackFrame frameAt(std::uint64_t pc, std::uint64_t returnAddress)
{
    StackFrame frame;
    frame.programCounter = pc;
    frame.returnAddress = returnAddress;
    // The four values cover the number format: no padding (0x1), capital digits (0xAB), a zero
    // that still prints as 0x0, and a full 32-bit value.
    frame.parameters[0] = 0x1;
    frame.parameters[1] = 0xAB;
    frame.parameters[2] = 0;
    frame.parameters[3] = 0xFFFFFFFF;
    return frame;
}

} // namespace

TEST(CrashReportText, ExceptionNamesByCode)
{
    // The last three rows are codes without a name of their own and must yield the general
    // "Exception". 0xC0000004 lies right beside the access violation's 0xC0000005, so a lookup by
    // range or nearest code would fail here.
    const struct {
        std::uint32_t code;
        const char* name;
    } cases[] = {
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
        {0xC0000001, "Exception"},
        {0x00000000, "Exception"},
        {0xC0000004, "Exception"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, exceptionName(c.code)) << std::hex << c.code;
}

TEST(CrashReportText, ExceptionAndAccessViolationLines)
{
    // In the parameter list the first number is the kind of access, 1 for a write and 0 for a
    // read, and the second is the address that was touched. That address is separate from
    // 0x00401A2B, where the exception happened.
    ExceptionFacts write{0xC0000005, 0x00401A2B, {1, 0}};
    EXPECT_EQ("Access Violation [0xC0000005] at 0x00401A2B in Thread 2740.\r\n",
              exceptionLine(write, 2740, true).str());
    // The last argument picks the form of the thread id: decimal when true (2740), eight
    // hexadecimal digits when false (0xFFFD1234).
    EXPECT_EQ("Access Violation [0xC0000005] at 0x00401A2B in Thread 0xFFFD1234.\r\n",
              exceptionLine(write, 0xFFFD1234, false).str());
    EXPECT_EQ("Write to location 0x00000000.\r\n", accessViolationLine(write).str());

    ExceptionFacts read{0xC0000005, 0x10, {0, 0xDEADBEEF}};
    EXPECT_EQ("Read from location 0xDEADBEEF.\r\n", accessViolationLine(read).str());

    // Only an access violation with both parameters says where.
    EXPECT_TRUE(accessViolationLine(ExceptionFacts{0xC0000005, 0x10, {1}}).empty());
    EXPECT_TRUE(accessViolationLine(ExceptionFacts{0xC0000006, 0x10, {1, 2}}).empty());

    // The 64-bit build prints whole addresses.
    ExceptionFacts wide{0xC0000001, 0x00007FF6A1B2C3D4, {}};
    // Eight digits are a minimum width and not a fixed one: 0x00401A2B keeps its leading zeros,
    // while this address grows to twelve digits and isn't padded to sixteen.
    EXPECT_EQ("Exception [0xC0000001] at 0x7FF6A1B2C3D4 in Thread 5.\r\n",
              exceptionLine(wide, 5, true).str());
}

TEST(CrashReportText, RegisterBlocks)
{
    // The general registers, EIP, ESP and EBP all hold different values, so two of them swapped in
    // the text would show. SS, DS and ES share 0x23. The assignments follow the order of the
    // printed rows.
    X86Registers x86;
    x86.eax = 0x1;
    x86.cs = 0x1B;
    x86.eip = 0x00401A2B;
    x86.eflags = 0x10246;
    x86.ebx = 0x7FFDF000;
    x86.ss = 0x23;
    x86.esp = 0x0012FF40;
    x86.ebp = 0x0012FF88;
    x86.ecx = 0xC;
    x86.ds = 0x23;
    x86.esi = 0xABCDEF01;
    x86.fs = 0x3B;
    x86.edx = 0xD;
    x86.es = 0x23;
    x86.edi = 0xE;
    x86.gs = 0x0;
    // Segment registers print with four digits and the others with eight. The block starts with an
    // empty line to set it apart from the exception lines above it in the report.
    EXPECT_EQ("\r\nEAX=0x00000001, CS=0x001B, EIP=0x00401A2B, Flags=0x00010246\r\n"
              "EBX=0x7FFDF000, SS=0x0023, ESP=0x0012FF40, EBP=0x0012FF88\r\n"
              "ECX=0x0000000C, DS=0x0023, ESI=0xABCDEF01, FS=0x003B\r\n"
              "EDX=0x0000000D, ES=0x0023, EDI=0x0000000E, GS=0x0000\r\n",
              registerLines(x86).str());

    // General registers and RIP widen to sixteen digits here, while the flags stay at eight and
    // the segments at four. R8 to R15 add two rows of their own.
    X64Registers x64;
    x64.rax = 1;
    x64.cs = 0x33;
    x64.rip = 0x00007FF6A1B2C3D4;
    x64.eflags = 0x10246;
    x64.rbx = 2;
    x64.ss = 0x2B;
    x64.rsp = 0x000000000022FE00;
    x64.rbp = 3;
    x64.rcx = 4;
    x64.ds = 0x2B;
    x64.rsi = 5;
    x64.fs = 0x53;
    x64.rdx = 6;
    x64.es = 0x2B;
    x64.rdi = 7;
    x64.gs = 0x2B;
    x64.r8 = 8;
    x64.r9 = 9;
    x64.r10 = 10;
    x64.r11 = 11;
    x64.r12 = 12;
    x64.r13 = 13;
    x64.r14 = 14;
    // All 64 bits are set, so a value cut to 32 bits on its way into the text would be noticed.
    x64.r15 = 0xFFFFFFFFFFFFFFFF;
    EXPECT_EQ(
        "\r\nRAX=0x0000000000000001, CS=0x0033, RIP=0x00007FF6A1B2C3D4, Flags=0x00010246\r\n"
        "RBX=0x0000000000000002, SS=0x002B, RSP=0x000000000022FE00, RBP=0x0000000000000003\r\n"
        "RCX=0x0000000000000004, DS=0x002B, RSI=0x0000000000000005, FS=0x0053\r\n"
        "RDX=0x0000000000000006, ES=0x002B, RDI=0x0000000000000007, GS=0x002B\r\n"
        "R8=0x0000000000000008, R9=0x0000000000000009, R10=0x000000000000000A, R11=0x000000000000000B\r\n"
        "R12=0x000000000000000C, R13=0x000000000000000D, R14=0x000000000000000E, R15=0xFFFFFFFFFFFFFFFF\r\n",
        registerLines(x64).str());
}

TEST(CrashReportText, ProcessorSystemAndPlatformLines)
{
    // A processor line opens with a line break and ends without one. Several processors therefore
    // stack up row by row, and the line break that opens the operating system line closes the last
    // row. Adding a break at the end would leave empty lines in the report.
    EXPECT_EQ(
        "\r\nIntel(R) Core(TM) i5 CPU GenuineIntel x86 Family 6 Model 37 Stepping 5 2394 Mhz",
        processorLine({"Intel(R) Core(TM) i5 CPU", "GenuineIntel", "x86 Family 6 Model 37 Stepping 5", 2394})
            .str());
    // An empty part keeps its separators, hence the two spaces before the clock. An unknown clock
    // is printed as 0 and not left out.
    EXPECT_EQ("\r\nAMD AuthenticAMD  0 Mhz", processorLine({"AMD", "AuthenticAMD", "", 0}).str());

    // The clock: the system's report (Hz) over the registry; measured only when still 0.
    const struct {
        // 2394000000 Hz becomes 2394 and replaces the registry's 2096. A report of 999999 Hz also
        // replaces it, but whole megahertz make that 0, so the clock is measured (1999), or stays
        // 0 where measuring isn't possible. The registry value doesn't come back in that case.
        unsigned registry;
        std::uint32_t reportedHertz;
        bool measurable;
        unsigned megahertz;
    } clocks[] = {
        {2096, 0, true, 2096},    {2096, 2394000000u, true, 2394}, {0, 0, true, 1999},
        {0, 0, false, 0},         {2096, 999999, true, 1999}, // a report below 1 MHz is measured
        {2096, 999999, false, 0},
    };
    for (const auto& c : clocks) {
        // The explicit type on the second branch gives both branches a common type. The empty
        // function stands for a machine that can't measure; calling it would throw
        // std::bad_function_call, so processorMegahertz has to test it first.
        const std::function<unsigned()> measure =
            c.measurable ? [] { return 1999u; } : std::function<unsigned()>();
        EXPECT_EQ(c.megahertz, processorMegahertz(c.registry, c.reportedHertz, measure))
            << c.registry << " " << c.reportedHertz << " " << c.measurable;
    }

    OperatingSystemFacts seven{"Windows 7", 6, 1, 7601, "Service Pack 1", true, true, false};
    EXPECT_EQ("\r\nWindows 7 [6.1] Build 7601 Service Pack 1\r\n", operatingSystemLine(seven).str());
    // The 95/98/Me family: only the low word of the build number.
    OperatingSystemFacts me{"Windows ME", 4, 90, 0x045A0BB8, " ", false, false, false};
    EXPECT_EQ("\r\nWindows ME [4.90] Build 3000  \r\n", operatingSystemLine(me).str());

    // The words have fixed places: WOW64 goes before Ansi and Wine after it, so with both flags
    // set the line reads "WOW64 Ansi Wine".
    const struct {
        const char* architecture;
        bool wow64;
        bool wine;
        const char* line;
    } platforms[] = {
        {"x86", false, false, "x86 Ansi\r\n"},     {"x86", true, false, "x86 WOW64 Ansi\r\n"},
        {"x86", false, true, "x86 Ansi Wine\r\n"}, {"x86", true, true, "x86 WOW64 Ansi Wine\r\n"},
        {"x64", false, true, "x64 Ansi Wine\r\n"},
    };
    for (const auto& p : platforms)
        EXPECT_EQ(p.line, platformLine(p.architecture, p.wow64, p.wine).str());
}

TEST(CrashReportText, ModuleAndThreadRows)
{
    EXPECT_EQ("\r\nModuleList:\r\n    Size TimeStamp                      CheckSum   ImageBase  Versions\r\n",
              moduleListHeader().str());
    // The size is decimal and right-aligned to eight columns, to sit under the heading's "Size".
    // Checksum, time stamp and image base are hexadecimal with eight digits.
    ModuleRecord module;
    module.path = u"C:\\Program Files\\Nivo\\Nivo.exe";
    module.imageBase = 0x00400000;
    module.imageSize = 307200;
    module.checksum = 0x0004F3A1;
    module.timeStamp = 0x4E1F2A3B;
    // Each version is two 32-bit numbers of two 16-bit words. The file version's 0x00010001 and
    // 0x00030001 give 1, 1, 3, 1, printed as 1.0001.00003.000001. In the product version 0x1DB1 is
    // 7601, which gives 6.0001.07601.000000.
    module.fileVersionMs = 0x00010001;
    module.fileVersionLs = 0x00030001;
    module.productVersionMs = 0x00060001;
    module.productVersionLs = 0x1DB10000;
    // The row prints the raw stamp and the civil time passed in side by side and doesn't derive
    // one from the other, so the test is independent of the time zone. Day and hour are padded
    // with a space, month, minutes and seconds with a zero.
    EXPECT_EQ("  307200 0x4E1F2A3B  5.07.2011  9:05:03 0x0004F3A1 0x00400000    1.0001.00003.000001"
              "    6.0001.07601.000000 - C:\\Program Files\\Nivo\\Nivo.exe\r\n",
              moduleRow(module, CivilTime{5, 7, 2011, 9, 5, 3}).str());

    EXPECT_EQ("\r\nThreadList:\r\nId         StackBase  StackEnd   StartAddress\r\n",
              threadListHeader().str());
    ThreadRecord thread;
    thread.id = 2740;
    thread.stackBase = 0x00130000;
    thread.stackEnd = 0x0012E000;
    thread.startAddress = 0x00401000;
    thread.name = "Sampler";
    // The id is left-aligned in ten columns, the width of a hexadecimal id such as 0x00000AB4
    // (2740), so the columns line up in both forms.
    EXPECT_EQ("2740       0x00130000 0x0012E000 0x00401000 WinMainCRTStartup Sampler\r\n",
              threadRow(thread, "WinMainCRTStartup", true).str());
    // Without a description of the start address its separator remains, which leaves two spaces
    // before the thread's name.
    EXPECT_EQ("0x00000AB4 0x00130000 0x0012E000 0x00401000  Sampler\r\n", threadRow(thread, "", false).str());
}

TEST(StackDescription, AddressTexts)
{
    FakeSymbols symbols;
    symbols.symbols[0x401010] = {"main", 0x10, false};
    symbols.symbols[0x401100] = {"helper", 0, false};
    symbols.symbols[0x77001234] = {"KiUserExceptionDispatcher", 0x4, true};
    // The three modules take the naming one step further each: the first has a short name, the
    // second just a file path, the third neither. Anything placed in the third without a symbol
    // can't be described at all.
    symbols.modules = {{0x400000, 0x10000, "Nivo", "C:\\Nivo\\Nivo.exe"},
                       {0x77000000, 0x100000, "", "C:\\windows\\system32\\ntdll.dll"},
                       {0x10000000, 0x1000, "", ""}};
    // The rows follow the order in which describeAddress has to fall back: symbol, older symbol
    // lookup, module information, module file. The last two forms give the distance from the
    // module's base, so 0x401234 - 0x400000 becomes 0x1234. A file name keeps its extension.
    const struct {
        std::uint64_t address;
        bool withOffset;
        const char* text; // null: no description
    } cases[] = {
        {0x401010, true, "main - Offset: 0x10"},
        {0x401010, false, "main"},
        {0x401100, true, "helper"},                                    // a zero displacement adds nothing
        {0x77001234, true, "KiUserExceptionDispatcher - Offset: 0x4"}, // the older entry point
        {0x401234, true, "Nivo@0x1234"},        // module name from the module information
        {0x77005000, true, "ntdll.dll@0x5000"}, // module name from its file path
        {0x10000010, true, nullptr},            // module without a readable path
        {0x20000000, true, nullptr},            // nothing there
    };
    for (const auto& c : cases) {
        String text;
        const bool found = describeAddress(symbols, c.address, c.withOffset, text);
        EXPECT_EQ(c.text != nullptr, found) << std::hex << c.address;
        // The expected text may be null, and comparing a null pointer with a std::string is
        // undefined. A wrong result has already been reported by the check above.
        if (c.text && found) {
            EXPECT_EQ(c.text, text.str()) << std::hex << c.address;
        }
    }
}

TEST(StackDescription, ModuleWithoutNameIsToldByItsBase)
{
    FakeSymbols symbols;
    // Nothing follows the last separator, so the file name comes out empty and the base address
    // takes its place. This differs from a module whose path can't be read, which makes the whole
    // description fail.
    symbols.modules = {{0x10000000, 0x1000, "", "C:\\dir\\"}}; // the path ends in a separator
    String text;
    ASSERT_TRUE(describeAddress(symbols, 0x10000020, true, text));
    EXPECT_EQ("0x10000000@0x20", text.str());
}

TEST(StackDescription, StackLinesAndWalkEnd)
{
    FakeSymbols symbols;
    symbols.symbols[0x401010] = {"crashHere", 0x10, false};
    symbols.symbols[0x401200] = {"caller", 0x0, false};
    symbols.modules = {{0x400000, 0x10000, "probe", "C:\\probe.exe"}};
    symbols.lines[0x401010] = {"C:\\src\\probe.cpp", 42};

    ScriptedWalk walk;
    // Five frames up to the one with return address 0 are taken, and four lines come out. The
    // sixth frame is a sentinel: its own return address isn't 0, so a walk that missed the end
    // would take it and raise steps to 6.
    walk.frames = {frameAt(0x401010, 0x401200),    frameAt(0x7FFE0300, 0x401200),
                   frameAt(0x401200, 0x30000010),  frameAt(0x30000010, 0xFFFFFFFF80001000),
                   frameAt(0xFFFFFFFF80001000, 0), frameAt(0x5000, 0x6000)};
    std::string text;
    writeStack(symbols, walk, [&text](const String& line) { text += line.str(); });
    // A known source line is added after the parameters. A symbol with displacement 0 shows no
    // offset. An address without symbol or module is printed as a number of eight digits, so
    // 0xFFFFFFFF80001000 appears as 0x80001000.
    EXPECT_EQ("crashHere - Offset: 0x10(0x1,0xAB,0x0,0xFFFFFFFF) - Line 42 in C:\\src\\probe.cpp\r\n"
              "probe:caller(0x1,0xAB,0x0,0xFFFFFFFF)\r\n"
              "0x30000010(0x1,0xAB,0x0,0xFFFFFFFF)\r\n"
              "0x80001000(0x1,0xAB,0x0,0xFFFFFFFF)\r\n",
              text);
    EXPECT_EQ(5u, walk.steps) << "the walk ends after the frame without a return address";
}

TEST(StackDescription, WalkStopsOnARepeatedFrameOrAFailedStep)
{
    FakeSymbols symbols;
    ScriptedWalk repeat;
    // The second frame equals the first. It has to be fetched before it can be compared, so two
    // steps are taken for one line, and the third frame isn't reached.
    repeat.frames = {frameAt(0x1000, 0x2000), frameAt(0x1000, 0x2000), frameAt(0x3000, 0)};
    int lines = 0;
    writeStack(symbols, repeat, [&lines](const String&) { ++lines; });
    EXPECT_EQ(1, lines);
    EXPECT_EQ(2u, repeat.steps);

    ScriptedWalk none;
    lines = 0;
    writeStack(symbols, none, [&lines](const String&) { ++lines; });
    EXPECT_EQ(0, lines);
}

TEST(StackDescription, WalkOfACycleEndsAtTheFrameLimit)
{
    // A corrupt chain of frame pointers that leads back to itself: the walker never fails.
    class CyclingWalk : public StackWalker {
    public:
        int steps = 0;
        bool next(StackFrame& frame) override
        {
            frame = frameAt(steps++ % 2 == 0 ? 0x1000 : 0x2000, 0x3000);
            return true;
        }
    };
    FakeSymbols symbols;
    CyclingWalk walk;
    int lines = 0;
    writeStack(symbols, walk, [&lines](const String&) { ++lines; });
    // Lines and steps both equal the limit: each frame taken was written, and no further frame is
    // fetched once the limit is reached.
    EXPECT_EQ(kMaxStackFrames, lines);
    EXPECT_EQ(kMaxStackFrames, walk.steps);
}

TEST(CrashReportText, WholeReportInOrder)
{
    FakeSymbols symbols;
    symbols.symbols[0x401010] = {"crashHere", 0, false};
    symbols.symbols[0x402000] = {"threadStart", 0x20, false};
    ScriptedWalk walk;
    walk.frames = {frameAt(0x401010, 0)};

    CrashReportInput input;
    input.hasException = true;
    input.exception = {0xC0000005, 0x401010, {1, 0}};
    input.threadId = 12;
    // The register block arrives as finished text and is passed on unchanged, so a placeholder is
    // enough to show its position.
    input.registers = "\r\nREGS\r\n";
    input.processors = {{"CPU0", "V", "Id", 1000}, {"CPU1", "V", "Id", 1000}};
    input.system = {"Windows 7", 6, 1, 7601, "Service Pack 1", true, false, true};
    ModuleRecord module;
    // Just the path is set. The row then shows what zero fields look like in each column, for
    // instance a size of 0 still padded to eight columns.
    module.path = u"C:\\a.exe";
    input.modules = {module};
    ThreadRecord thread;
    thread.id = 12;
    thread.startAddress = 0x402000;
    input.threads = {thread};
    // The conversion to local time is supplied from outside. This one ignores the stamp, which
    // keeps the module row the same on machines in different time zones.
    input.localTime = [](std::uint32_t) { return CivilTime{1, 1, 1970, 0, 0, 0}; };

    std::vector<std::string> writes;
    // Collects each write as its own element, so the comparisons check how the text is divided as
    // well as its content. The three reports share the vector, which is why it is cleared before
    // the second and the third.
    const auto collect = [&writes](const String& line) { writes.push_back(line.str()); };
    writeCrashReport(input, &symbols, &walk, collect);
    const std::vector<std::string> expected = {
        "Access Violation [0xC0000005] at 0x00401010 in Thread 12.\r\n",
        "Write to location 0x00000000.\r\n",
        "\r\nREGS\r\n",
        "\r\nCPU0 V Id 1000 Mhz",
        "\r\nCPU1 V Id 1000 Mhz",
        "\r\nWindows 7 [6.1] Build 7601 Service Pack 1\r\n",
        "x86 Ansi Wine\r\n",
        "\r\nStack:\r\n",
        "crashHere(0x1,0xAB,0x0,0xFFFFFFFF)\r\n",
        "\r\nModuleList:\r\n    Size TimeStamp                      CheckSum   ImageBase  Versions\r\n",
        "       0 0x00000000  1.01.1970  0:00:00 0x00000000 0x00000000    0.0000.00000.000000    "
        "0.0000.00000.000000 - C:\\a.exe\r\n",
        "\r\nThreadList:\r\nId         StackBase  StackEnd   StartAddress\r\n",
        // The start address is described without its offset.
        "12         0x00000000 0x00000000 0x00402000 threadStart \r\n",
    };
    EXPECT_EQ(expected, writes);

    // Without the debug-help library: no stack, no lists; the text ends after the platform line.
    CrashReportInput bare = input;
    bare.modules.clear();
    bare.threads.clear();
    writes.clear();
    writeCrashReport(bare, nullptr, nullptr, collect);
    // The seven are the exception, the location, the registers, two processors, the system and the
    // platform. No headings for stack, modules or threads are written here.
    ASSERT_EQ(7u, writes.size());
    EXPECT_EQ("x86 Ansi Wine\r\n", writes.back());

    // Without exception pointers: processors, system and platform only.
    CrashReportInput quiet;
    quiet.system = input.system;
    writes.clear();
    // Symbols and walker are passed in, yet not even the stack heading appears, so it is the lack
    // of an exception that suppresses it. No processors are listed because this input has none.
    writeCrashReport(quiet, &symbols, &walk, collect);
    EXPECT_EQ(
        (std::vector<std::string>{"\r\nWindows 7 [6.1] Build 7601 Service Pack 1\r\n", "x86 Ansi Wine\r\n"}),
        writes);
}

} // namespace nivo
