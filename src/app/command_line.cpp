/*
 * Turns a command line into one list that holds both the registered switches and the positional
 * tokens. Switches must be added before parsing, because parsing only fills in switch entries that
 * exist, while a positional token appends its own. One loop looks at the character under the
 * pointer and hands over to a reader, which returns where the loop goes on. A response file feeds
 * its lines back into the same loop. Input that is not recognised sets the shared result to 0, and
 * the loop still runs to the end of its text.
 */
#include "app/command_line.h"

#include "base/code_page.h"
#include "base/file.h"

#include <cstdlib>
#include <cstring>

namespace nivo {

namespace {

const char* skipSpaces(const char* text)
{
    while (*text == ' ')
        ++text;
    return text;
}

// Reads the token at `text` (it runs to the next space outside double quotes; a doubled quote is an
// escaped quote and does not toggle). Returns where the token ends.
const char* readToken(const char* text, String& token)
{
    text = skipSpaces(text);
    const char* start = text;
    bool quoted = false;
    while (*text && (quoted || *text != ' ')) {
        // A pair is stepped over whole, so `quoted` keeps its state: "a ""b"" c" is one token and
        // comes out as a "b" c.
        if (text[0] == '"' && text[1] == '"') {
            text += 2;
            continue;
        }
        if (*text == '"')
            quoted = !quoted;
        text += charLength(text);
    }
    token.assign(start, static_cast<std::size_t>(text - start));
    if (token.at(0) == '"') {
        token.erase(0, 1);
        token.truncate(token.length() - 1);
    }
    token.replaceAll("\"\"", "\"");
    return text;
}

} // namespace

void CommandLine::addSwitch(const char* name, SwitchKind kind, std::int64_t defaultValue)
{
    auto* entry = new Entry;
    entry->isSwitch = true;
    entry->name = name;
    entry->kind = kind;
    entry->value = defaultValue;
    entries_.append(entry);
}

int CommandLine::parse()
{
    return parse(processCommandLine().c_str());
}

int CommandLine::parse(const char* commandLine)
{
    String text(commandLine);
    // The program name goes first, or the loop would take it for a positional token.
    text.skipProgramName();
    text.trim();
    return parseArguments(text.c_str());
}

int CommandLine::parseArguments(const char* text)
{
    int result = 1;
    while (*text) {
        if (*text == ' ')
            ++text;
        else if (*text == '-' || *text == '/')
            text = parseSwitch(text + 1, result);
        else if (*text == '@')
            text = parseResponseFile(text + 1, result);
        else
            text = parsePositional(text, result);
    }
    return result;
}

const char* CommandLine::parseSwitch(const char* text, int& result)
{
    // The first entry whose name begins the text wins, so where one name starts another, the
    // longer must be registered first: with n before name, -name would match n.
    for (Entry* entry = entries_.first(); entry; entry = entries_.next(entry)) {
        if (!entry->isSwitch || String(text).compareNoCaseN(entry->name.c_str(), entry->name.length()) != 0)
            continue;
        const char* after = text + entry->name.length();
        String token;
        switch (entry->kind) {
        case SwitchKind::Flag:
            entry->value = 1;
            // Nothing behind a flag's name is consumed: with a flag v, -vx sets v and leaves x as
            // a positional token.
            return after;
        case SwitchKind::Decimal:
            entry->value = std::strtoll(skipSpaces(after), nullptr, 10);
            // The number was read above, straight from the text. The token is read only to step
            // past it, so -n12 and -n 12 both give 12.
            return readToken(after, token);
        case SwitchKind::Hexadecimal:
            // Read as unsigned so that all 64 bits fit: FFFFFFFFFFFFFFFF is stored as -1.
            entry->value = static_cast<std::int64_t>(std::strtoull(skipSpaces(after), nullptr, 16));
            return readToken(after, token);
        case SwitchKind::Text:
            after = readToken(after, entry->text);
            return after;
        }
    }
    // Not a known switch: the text after the switch character is read as positional tokens.
    result = 0;
    return text;
}

const char* CommandLine::parseResponseFile(const char* text, int& result)
{
    String name;
    const char* after = readToken(text, name);
    if (name.empty()) {
        result = 0;
        return text; // moves on by one character: the at sign
    }
    File file;
    // A response file that names itself (directly or through others) would recurse without end.
    if (responseFileDepth_ >= kMaxResponseFileDepth ||
        !file.open(name.c_str(), FileMode::Read, 0, kShareRead | kShareWrite)) {
        result = 0;
        return after;
    }
    // Counts the files open at once, not the files in total: eight may be nested, a ninth is
    // refused.
    ++responseFileDepth_;
    String line;
    while (file.readLine(line)) {
        line.trim();
        // Lines hold arguments only, without a program name. A line that reports 0 ends this file,
        // but entries already made stay, and the caller goes on behind the file name.
        if (!parseArguments(line.c_str())) {
            result = 0;
            break;
        }
    }
    --responseFileDepth_;
    return after;
}

const char* CommandLine::parsePositional(const char* text, int& result)
{
    auto* entry = new Entry;
    const char* after = readToken(text, entry->text);
    if (entry->text.empty()) {
        delete entry;
        result = 0;
        return text + 1;
    }
    entries_.append(entry);
    return after;
}

CommandLine::Entry* CommandLine::findSwitch(const char* name) const
{
    for (Entry* entry = entries_.first(); entry; entry = entries_.next(entry)) {
        if (entry->isSwitch && entry->name.equals(name))
            return entry;
    }
    return nullptr;
}

std::int64_t CommandLine::switchValue(const char* name) const
{
    const Entry* entry = findSwitch(name);
    return entry ? entry->value : 0;
}

const char* CommandLine::switchText(const char* name) const
{
    const Entry* entry = findSwitch(name);
    return entry ? entry->text.c_str() : "";
}

std::size_t CommandLine::argumentCount() const
{
    std::size_t count = 0;
    for (Entry* entry = entries_.first(); entry; entry = entries_.next(entry))
        count += entry->isSwitch ? 0 : 1;
    return count;
}

} // namespace nivo
