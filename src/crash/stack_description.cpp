/*
 * Turns the addresses of a stack walk into printable lines. writeStack pulls frames from the
 * walker one by one and stackFrameLine renders each, using describeAddress for the symbol text and
 * moduleOfAddress for the module. When a lookup fails, a coarser description takes its place, down
 * to the bare address. Nothing is kept between calls.
 */
#include "crash/stack_description.h"

#include "crash/crash_report_text.h"

namespace nivo {

namespace {

using u64 = unsigned long long;

// The shared user-data page of every process: frames there are system stubs, not worth a line.
constexpr std::uint64_t kSharedUserData = 0x7FFE0000;
constexpr std::uint64_t kSharedUserDataSize = 0x10000;

} // namespace

// Falls back from the module information to the file path, cut after its last backslash:
// C:\app\x.dll gives x.dll. `base` can be overwritten even when the result is false.
bool moduleOfAddress(SymbolSource& symbols, std::uint64_t address, String& name, std::uint64_t& base)
{
    if (symbols.moduleInfo(address, name, base))
        return true;
    base = symbols.moduleBase(address);
    String path;
    if (base == 0 || !symbols.moduleFilePath(base, path))
        return false;
    const std::size_t slash = path.findLast('\\');
    name.assign(slash == String::npos ? path.c_str() : path.c_str() + slash + 1);
    return true;
}

bool describeAddress(SymbolSource& symbols, std::uint64_t address, bool withOffset, String& text)
{
    std::uint64_t displacement = 0;
    if (symbols.symbolName(address, text, displacement) ||
        symbols.legacySymbolName(address, text, displacement)) {
        if (withOffset && displacement != 0) {
            String offset;
            offset.format(" - Offset: 0x%llX", static_cast<u64>(displacement));
            text.append(offset);
        }
        return true;
    }
    String module;
    std::uint64_t base = 0;
    if (!moduleOfAddress(symbols, address, module, base))
        return false;
    // 0x401234 in a module at 0x400000 gives 0x1234. The comparison keeps the unsigned subtraction
    // from wrapping when the base lies above the address.
    const std::uint64_t offset = address >= base ? address - base : address;
    // A module without a name is told by its base.
    if (module.empty())
        text.format("0x%llX@0x%llX", static_cast<u64>(base), static_cast<u64>(offset));
    else
        text.format("%s@0x%llX", module.c_str(), static_cast<u64>(offset));
    return true;
}

String stackFrameLine(SymbolSource& symbols, const StackFrame& frame)
{
    String line;
    const std::uint64_t pc = frame.programCounter;
    if (pc >= kSharedUserData && pc < kSharedUserData + kSharedUserDataSize)
        return line;

    String symbol;
    if (!describeAddress(symbols, pc, true, symbol))
        symbol.format("0x%08llX", static_cast<u64>(clearSignExtension(pc)));
    String file;
    std::uint32_t lineNumber = 0;
    const bool hasFile = symbols.sourceLine(pc, file, lineNumber);
    String module;
    std::uint64_t base = 0;
    // The module is needed only without a source line. If it is found but no symbol is, the line
    // names it twice: "x.dll:x.dll@0x1234(...)".
    if (!hasFile && !moduleOfAddress(symbols, pc, module, base))
        module.clear();

    const auto p = [&frame](int i) { return static_cast<u64>(frame.parameters[i]); };
    if (hasFile)
        line.format("%s(0x%llX,0x%llX,0x%llX,0x%llX) - Line %u in %s\r\n", symbol.c_str(), p(0), p(1), p(2),
                    p(3), lineNumber, file.c_str());
    else if (!module.empty())
        line.format("%s:%s(0x%llX,0x%llX,0x%llX,0x%llX)\r\n", module.c_str(), symbol.c_str(), p(0), p(1),
                    p(2), p(3));
    else
        line.format("%s(0x%llX,0x%llX,0x%llX,0x%llX)\r\n", symbol.c_str(), p(0), p(1), p(2), p(3));
    return line;
}

void writeStack(SymbolSource& symbols, StackWalker& walker, const std::function<void(const String&)>& write)
{
    StackFrame frame;
    std::uint64_t previous = 0;
    for (int steps = 0; steps < kMaxStackFrames; ++steps) {
        if (!walker.next(frame))
            return;
        // `previous` starts at 0, so without the test of `steps` a first frame at address 0 would
        // pass for a repeat.
        if (steps > 0 && frame.programCounter == previous)
            return;
        previous = frame.programCounter;
        const String line = stackFrameLine(symbols, frame);
        // A skipped frame still counts towards kMaxStackFrames.
        if (!line.empty())
            write(line);
        // Tested after the write, so the outermost frame still gets its line.
        if (frame.returnAddress == 0)
            return;
    }
}

} // namespace nivo
