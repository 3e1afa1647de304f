#include "base/file.h"

#include "base/code_page.h"

namespace nivo {

int File::readLine(String& line, char quote)
{
    line.clear();
    bool inside = false;
    bool readAny = false;
    for (;;) {
        if (position_ >= fill_ && !fillBuffer())
            return readAny ? 1 : 0;
        const char c = buffer_[position_++];
        readAny = true;
        if (quote != 0 && c == quote)
            inside = !inside;
        if (!inside && c == '\n')
            return 1;
        if (!inside && c == '\r')
            continue;
        line.appendChar(c);
    }
}

int File::readLineUtf16(String& line, char16_t quote)
{
    std::u16string wide;
    bool inside = false;
    bool readAny = false;
    for (;;) {
        if (fill_ - position_ < 2 && !fillBuffer())
            break;
        if (fill_ - position_ < 2)
            break;
        const auto c = static_cast<char16_t>(static_cast<unsigned char>(buffer_[position_]) |
                                             (static_cast<unsigned char>(buffer_[position_ + 1]) << 8));
        position_ += 2;
        readAny = true;
        if (quote != 0 && c == quote)
            inside = !inside;
        if (!inside && c == u'\n')
            break;
        if (!inside && c == u'\r')
            continue;
        wide += c;
    }
    line.assignUtf16(wide);
    return readAny ? 1 : 0;
}

int File::fillBuffer()
{
    // Keep an odd byte left over so that UTF-16 reads can straddle two fills.
    const std::size_t left = fill_ > position_ ? fill_ - position_ : 0;
    for (std::size_t i = 0; i < left; ++i)
        buffer_[i] = buffer_[position_ + i];
    fill_ = left;
    position_ = 0;
    const std::int64_t got = read(buffer_ + left, kBufferSize - left);
    if (got <= 0)
        return 0;
    fill_ += static_cast<std::size_t>(got);
    return 1;
}

bool readWholeFile(const char* name, std::string& contents)
{
    File file;
    if (!file.open(name, FileMode::Read))
        return false;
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
