#pragma once
// Addresses and stack frames described in words, over what the debug-help library answers. The
// library itself is the Windows layer's (DebugHelpApi); this file holds the rules.
#include "base/string.h"

#include <cstdint>
#include <functional>

namespace nivo {

// The debug-help queries the descriptions need. Each answers false when the library has no answer.
class SymbolSource {
public:
    virtual ~SymbolSource() = default;
    // The symbol that contains `address` (SymFromAddr).
    virtual bool symbolName(std::uint64_t address, String& name, std::uint64_t& displacement) = 0;
    // The same through the older entry point (SymGetSymFromAddr64).
    virtual bool legacySymbolName(std::uint64_t address, String& name, std::uint64_t& displacement) = 0;
    // The module's short name and base (SymGetModuleInfo64).
    virtual bool moduleInfo(std::uint64_t address, String& shortName, std::uint64_t& base) = 0;
    // The base of the module holding `address`, 0 when none (SymGetModuleBase64).
    virtual std::uint64_t moduleBase(std::uint64_t address) = 0;
    // The file path of the module loaded at `base` (GetModuleFileNameA).
    virtual bool moduleFilePath(std::uint64_t base, String& path) = 0;
    // Source file and line of `address` (SymGetLineFromAddr64).
    virtual bool sourceLine(std::uint64_t address, String& file, std::uint32_t& line) = 0;
};

struct StackFrame {
    std::uint64_t programCounter = 0;
    std::uint64_t returnAddress = 0;
    std::uint64_t parameters[4] = {}; // as printed: the x86 build passes their 32-bit values
};

// One step of the stack walk at a time (StackWalk64); false when the walk fails.
class StackWalker {
public:
    virtual ~StackWalker() = default;
    virtual bool next(StackFrame& frame) = 0;
};

// The symbol text of an address: the symbol name (with " - Offset: 0x.." when asked and not zero),
// else "<module>@0x<offset>", else "0x<base>@0x<offset>" for a module without a name. False when
// nothing is known.
bool describeAddress(SymbolSource& symbols, std::uint64_t address, bool withOffset, String& text);

// The name and base of the module holding `address`.
bool moduleOfAddress(SymbolSource& symbols, std::uint64_t address, String& name, std::uint64_t& base);

// One line of the stack section; empty for frames in the shared user-data page (0x7FFE0000, 64 KB).
String stackFrameLine(SymbolSource& symbols, const StackFrame& frame);

// A walk over a corrupt stack can cycle through frames forever; one over an overflowed stack finds
// tens of thousands. Either way the innermost frames are the ones worth a line.
inline constexpr int kMaxStackFrames = 256;

// Walks the stack and writes a line per frame. The walk stops when a step fails, when a frame repeats
// the previous program counter, after a frame without a return address, or after kMaxStackFrames frames.
void writeStack(SymbolSource& symbols, StackWalker& walker, const std::function<void(const String&)>& write);

} // namespace nivo
