/*
 * Splits a file into lines through the fixed buffer of File, and reads whole files in chunks.
 * readLine takes one character at a time and calls fillBuffer when the buffer runs out.
 */
#include "base/file.h"

namespace nivo {

bool File::readLine(String& line, char quote)
{
    line.clear();
    bool inside = false;
    bool readAny = false;
    for (;;) {
        // A last line without a line feed still returns true; the next call returns false.
        if (position_ >= fill_ && !fillBuffer())
            return readAny;
        const char c = buffer_[position_++];
        readAny = true;
        // Quotes stay in the line: with quote '"', the text a"b, line feed, c" is one line.
        if (quote != 0 && c == quote)
            inside = !inside;
        if (!inside && c == '\n')
            return true;
        if (!inside && c == '\r')
            continue;
        line.appendChar(c);
    }
}

bool File::fillBuffer()
{
    // Called only once the buffer is used up.
    fill_ = 0;
    position_ = 0;
    const std::int64_t got = read(buffer_, kBufferSize);
    if (got <= 0)
        return false;
    fill_ = static_cast<std::size_t>(got);
    return true;
}

bool readWholeFile(const char* name, std::string& contents)
{
    File file;
    if (!file.open(name, FileMode::Read))
        return false;
    // Cleared only after a successful open, so a failed open leaves the caller's string alone.
    contents.clear();
    char chunk[65536];
    for (;;) {
        const std::int64_t got = file.read(chunk, sizeof chunk);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace nivo
