/*
 * Reads and writes initialisation files as a plain list of text lines. A call loads the whole
 * file, finds the section by its header line and works on the index range from that header to the
 * next one. Writes change the list in memory and save all of it, so comments, blank lines and
 * other sections outside the changed range are carried over. The path is the only state: nothing
 * is cached between calls.
 */
#include "settings/ini_file.h"

#include "base/file.h"

#include <algorithm>
#include <cstring>

namespace nivo {

namespace {

// Only blanks and tabs count; text made of nothing else gives an empty string.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Folds A to Z only, so the locale has no influence and bytes above 127 must match exactly.
bool equalNoCase(const std::string& a, const char* b)
{
    const std::size_t size = std::strlen(b);
    if (a.size() != size)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The section name of a "[name]" line, or false.
bool sectionOf(const std::string& line, std::string& name)
{
    const std::string text = trimmed(line);
    if (text.empty() || text[0] != '[')
        return false;
    const auto close = text.find(']');
    // In "[ab]" the bracket is found at 3, so 2 characters are taken; without a closing bracket
    // the rest of the line is the name.
    name = trimmed(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// The key and value of a "key=value" line, or false for comments and other lines.
bool entryOf(const std::string& line, std::string& key, std::string& value)
{
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == ';' || text[0] == '[')
        return false;
    const auto equals = text.find('=');
    // A line without "=" is still an entry: substr(0, npos) takes all of it as the key, and the
    // value is empty.
    key = trimmed(text.substr(0, equals));
    value = equals == std::string::npos ? std::string() : trimmed(text.substr(equals + 1));
    // One matching pair of quotes is dropped after the trimming, so blanks inside the quotes
    // survive. The size test keeps a lone quote from serving as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return true;
}

// Index of the section's header line, or lines.size().
std::size_t findSection(const std::vector<std::string>& lines, const char* section)
{
    std::string name;
    // The first match wins: a later section of the same name is not reached while the first one
    // exists.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (sectionOf(lines[i], name) && equalNoCase(name, section))
            return i;
    }
    return lines.size();
}

// One past the last line of the section that starts at `header`.
std::size_t sectionEnd(const std::vector<std::string>& lines, std::size_t header)
{
    std::string name;
    std::size_t end = header + 1;
    while (end < lines.size() && !sectionOf(lines[end], name))
        ++end;
    return end;
}

// Leaves room for the NUL: "abcdef" with size 5 stores "abcd" and returns 4. With size 0 the
// buffer is not touched.
std::size_t copyCut(const std::string& text, char* buffer, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return count;
}

} // namespace

bool IniFile::load(std::vector<std::string>& lines) const
{
    // Cleared before the read, so a failed read leaves an empty list, in which no section is
    // found.
    lines.clear();
    std::string contents;
    if (!readWholeFile(path_.c_str(), contents))
        return false;
    std::size_t start = 0;
    // A final line break adds no empty line: "a\r\nb\r\n" gives just "a" and "b", because start
    // has then reached the size.
    while (start < contents.size()) {
        auto end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        std::string line = contents.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool IniFile::save(const std::vector<std::string>& lines) const
{
    std::string contents;
    // Each line gets CR LF, the last one too, so a file with bare LF line ends is converted by a
    // save.
    for (const auto& line : lines)
        contents += line + "\r\n";
    File file;
    return file.open(path_.c_str(), FileMode::WriteCreate) && file.write(contents.data(), contents.size());
}

std::size_t IniFile::getString(const char* section, const char* key, const char* defaultValue, char* buffer,
                               std::size_t size) const
{
    std::vector<std::string> lines;
    load(lines);
    const std::size_t header = findSection(lines, section);
    // For a missing section end equals header, so the loops from header + 1 do not run and the
    // default or an empty list results.
    const std::size_t end = header < lines.size() ? sectionEnd(lines, header) : header;
    std::string entryKey;
    std::string value;
    if (key) {
        for (std::size_t i = header + 1; i < end; ++i) {
            if (entryOf(lines[i], entryKey, value) && equalNoCase(entryKey, key))
                return copyCut(value, buffer, size);
        }
        return copyCut(trimmed(defaultValue ? defaultValue : ""), buffer, size);
    }
    // The key names, each NUL-terminated, then one more NUL.
    if (size < 2) {
        if (size == 1)
            buffer[0] = '\0';
        return 0;
    }
    std::size_t used = 0;
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!entryOf(lines[i], entryKey, value))
            continue;
        // One byte stays reserved for the closing NUL. With size 8 and the keys "ab" and "cdef",
        // used is 3 after the first; 3 + 5 exceeds 7, so room is 3, "cde" is copied, bytes 6 and 7
        // become NUL and 6 is returned.
        if (used + entryKey.size() + 1 > size - 1) {
            // The names so far may already reach size - 1 bytes: then nothing of this one fits.
            const std::size_t room = used < size - 2 ? size - 2 - used : 0;
            std::memcpy(buffer + used, entryKey.data(), room);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, entryKey.c_str(), entryKey.size() + 1);
        used += entryKey.size() + 1;
    }
    buffer[used] = '\0';
    return used;
}

int IniFile::writeString(const char* section, const char* key, const char* value)
{
    std::vector<std::string> lines;
    load(lines);
    std::size_t header = findSection(lines, section);
    if (!key) {
        if (header < lines.size())
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                        lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd(lines, header)));
        return save(lines) ? 1 : 0;
    }
    if (header == lines.size()) {
        // Deleting from a section that does not exist succeeds without rewriting the file.
        if (!value)
            return 1;
        // header held the old line count, which is now the index of this new line.
        lines.push_back(std::string("[") + section + "]");
    }
    const std::size_t end = sectionEnd(lines, header);
    std::string entryKey;
    std::string oldValue;
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!entryOf(lines[i], entryKey, oldValue) || !equalNoCase(entryKey, key))
            continue;
        if (value)
            lines[i] = std::string(key) + "=" + value;
        else
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        // Returns at once: after the erase, end would no longer match the list.
        return save(lines) ? 1 : 0;
    }
    if (value) {
        // After the section's last entry, before the blank lines that separate it from the next.
        std::size_t at = end;
        // For "[S]", "a=1", "", "[T]" end is 3; the blank line moves at back to 2, so the new
        // entry follows "a=1".
        while (at > header + 1 && trimmed(lines[at - 1]).empty())
            --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + value);
    }
    return save(lines) ? 1 : 0;
}

int IniFile::writeSection(const char* section, const std::vector<std::string>& sectionLines)
{
    std::vector<std::string> lines;
    load(lines);
    std::size_t header = findSection(lines, section);
    if (header == lines.size())
        lines.push_back(std::string("[") + section + "]");
    const std::size_t end = sectionEnd(lines, header);
    // Everything between the two headers goes, comments and blank lines included; the header line
    // itself stays.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header + 1),
                lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header + 1), sectionLines.begin(),
                 sectionLines.end());
    return save(lines) ? 1 : 0;
}

} // namespace nivo
