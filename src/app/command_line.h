#pragma once
// CommandLine: switches ("-name" or "/name", matched case-insensitively by prefix), positional tokens
// and response files ("@file", one command line per line). An unrecognised command line never stops
// the program; `parse` only reports it.
#include "base/object_list.h"
#include "base/string.h"

#include <cstdint>

namespace nivo {

enum class SwitchKind { Flag, Decimal, Hexadecimal, Text };

class CommandLine {
public:
    CommandLine() = default;
    ~CommandLine() { entries_.clear(); }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    void addSwitch(const char* name, SwitchKind kind, std::int64_t defaultValue);

    // Parses a whole command line, program name first; 1 when every token was recognised.
    int parse(const char* commandLine);
    // Parses the process's own command line.
    int parse();

    std::int64_t switchValue(const char* name) const; // 0 when no such switch is registered
    const char* switchText(const char* name) const;   // text switches; "" when none
    std::size_t argumentCount() const;

private:
    struct Entry : ListNode {
        bool isSwitch = false;
        String name; // switches
        SwitchKind kind = SwitchKind::Flag;
        std::int64_t value = 0;
        String text; // text switches and positional tokens
    };

    static constexpr int kMaxResponseFileDepth = 8;

    int parseArguments(const char* text);
    const char* parseSwitch(const char* text, int& result);
    const char* parseResponseFile(const char* text, int& result);
    const char* parsePositional(const char* text, int& result);
    Entry* findSwitch(const char* name) const;

    ObjectList<Entry> entries_;
    int responseFileDepth_ = 0;
};

// The process's command line as the system reports it (Windows: GetCommandLineA).
String processCommandLine();

} // namespace nivo
