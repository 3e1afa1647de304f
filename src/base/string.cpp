// Growth rules: a new String holds 260 bytes; `format` grows by 260 bytes while the capacity is at
// most 10240 and by 10240 beyond, and gives up (empty text, capacity 260, result 0) above 3145727.
#include "base/string.h"

#include "base/code_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nivo {

namespace {

// Case-insensitive, multibyte-aware comparison of at most `limit` bytes.
int compareChars(const char* a, const char* b, std::size_t limit, bool ignoreCase)
{
    std::size_t done = 0;
    while (done < limit) {
        const std::size_t lengthA = charLength(a);
        const std::size_t lengthB = charLength(b);
        if (lengthA == 1 && lengthB == 1) {
            const char ca = ignoreCase ? foldCase(*a) : *a;
            const char cb = ignoreCase ? foldCase(*b) : *b;
            // Compared as unsigned so that bytes above 127 sort after ASCII whether or not char is
            // signed.
            if (ca != cb)
                return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
            if (ca == '\0')
                return 0;
        } else {
            // A multibyte character is compared as a unit: the shared bytes decide first, then the
            // shorter one sorts lower. Only characters of equal length get past this point, so
            // advancing `done` by lengthA counts for both texts.
            const std::size_t common = lengthA < lengthB ? lengthA : lengthB;
            const int order = std::memcmp(a, b, common);
            if (order != 0)
                return order < 0 ? -1 : 1;
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
        }
        a += lengthA;
        b += lengthB;
        done += lengthA;
    }
    return 0;
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

String::String()
{
    buffer_ = static_cast<char*>(std::malloc(kInitialCapacity));
    if (!buffer_)
        std::abort(); // out of memory at construction: nothing sensible is left to do
    capacity_ = kInitialCapacity;
    buffer_[0] = '\0';
}

// The buffer must exist before assign runs, because assign compares the incoming pointer with it;
// hence the delegation to the default constructor. A null text gives an empty string.
String::String(const char* text) : String()
{
    assign(text);
}

String::String(const char* text, std::size_t count) : String()
{
    assign(text, count);
}

String::String(std::string_view text) : String()
{
    assign(text.data(), text.size());
}

String::String(const String& other) : String()
{
    assign(other.buffer_, other.length());
}

// Starts with a fresh buffer and swaps, so the source is left as a valid empty string rather than
// without a buffer.
String::String(String&& other) noexcept : String()
{
    std::swap(buffer_, other.buffer_);
    std::swap(capacity_, other.capacity_);
    std::swap(used_, other.used_);
}

String& String::operator=(const String& other)
{
    if (this != &other)
        assign(other.buffer_, other.length());
    return *this;
}

// The old contents move into `other` and are released when it is destroyed or reused.
String& String::operator=(String&& other) noexcept
{
    std::swap(buffer_, other.buffer_);
    std::swap(capacity_, other.capacity_);
    std::swap(used_, other.used_);
    return *this;
}

String& String::operator=(const char* text)
{
    assign(text);
    return *this;
}

String::~String()
{
    std::free(buffer_);
}

std::size_t String::safeLength(const char* text)
{
    return text ? std::strlen(text) : 0;
}

// Common failure path: empties the string, tries to return to the initial capacity and gives 0, so
// callers can write `return fail()`. If even that realloc fails, the old buffer is still owned and
// keeps its real capacity.
int String::fail()
{
    char* fresh = static_cast<char*>(std::realloc(buffer_, kInitialCapacity));
    if (fresh)
        buffer_ = fresh;
    capacity_ = fresh ? kInitialCapacity : capacity_;
    used_ = 1;
    buffer_[0] = '\0';
    return 0;
}

// Grows only, never shrinks. When memory runs out the text is lost, not kept: fail empties the
// string before 0 is returned.
int String::reserve(std::size_t capacity)
{
    if (capacity <= capacity_)
        return 1;
    char* fresh = static_cast<char*>(std::realloc(buffer_, capacity));
    if (!fresh)
        return fail();
    buffer_ = fresh;
    capacity_ = capacity;
    return 1;
}

int String::assign(const char* text)
{
    return assign(text, safeLength(text));
}

int String::assign(const char* text, std::size_t count)
{
    // The source may overlap the destination, so memmove shifts it to the front. The NUL is
    // written last because it could otherwise overwrite a byte still to be moved.
    if (text >= buffer_ && text < buffer_ + capacity_) { // a piece of ourselves
        std::memmove(buffer_, text, count);
        used_ = count + 1;
        buffer_[count] = '\0';
        return 1;
    }
    used_ = 1;
    buffer_[0] = '\0'; // NOLINT(clang-analyzer-core.NullDereference): construction aborts without a buffer
    return append(text, count);
}

int String::assignUtf16(std::u16string_view text)
{
    return assign(utf16ToNarrow(text));
}

int String::append(const char* text)
{
    return append(text, safeLength(text));
}

int String::append(const char* text, std::size_t count)
{
    // Returning early also lets a null text with count 0 through without reaching memcpy.
    if (count == 0)
        return 1;
    if (text >= buffer_ && text < buffer_ + capacity_) { // appending a piece of ourselves
        // The copy is needed because growing may move the buffer and leave `text` pointing at
        // released memory.
        const std::string copy(text, count);
        return append(copy.data(), copy.size());
    }
    // used_ includes the terminating NUL. With 250 characters it is 251; adding 20 needs 271
    // bytes, more than 260, so the capacity becomes 520.
    if (used_ + count > capacity_) {
        std::size_t wanted = capacity_;
        while (wanted < used_ + count)
            wanted += kInitialCapacity;
        if (!reserve(wanted))
            return 0;
    }
    // Starts on the old NUL, which the first new byte replaces.
    std::memcpy(buffer_ + used_ - 1, text, count);
    used_ += count;
    buffer_[used_ - 1] = '\0';
    return 1;
}

int String::appendUtf16Char(char16_t c)
{
    return append(utf16ToNarrow(std::u16string_view(&c, 1)));
}

// Looks at the last byte only; an empty string gets the character as well.
int String::appendIfMissing(char c)
{
    if (!empty() && buffer_[length() - 1] == c)
        return 1;
    return appendChar(c);
}

// A position beyond the end means appending. The tail is copied out first because truncate and
// append overwrite it in the buffer; if the first append fails, the string is empty and the tail
// is not added.
int String::insert(std::size_t position, std::string_view text)
{
    if (position > length())
        position = length();
    const std::string tail(view().substr(position));
    truncate(position);
    return append(text) && append(tail);
}

void String::erase(std::size_t position, std::size_t count)
{
    if (position >= length())
        return;
    if (count > length() - position)
        count = length() - position;
    // The count includes the NUL. Erasing 2 bytes at 1 from "abcdef" (used_ 7) moves the 4 bytes
    // "def" and NUL, leaving "adef" and used_ 5.
    std::memmove(buffer_ + position, buffer_ + position + count, used_ - position - count);
    used_ -= count;
}

void String::truncate(std::size_t position)
{
    if (position >= length())
        return;
    used_ = position + 1;
    buffer_[position] = '\0';
}

// Reduces the string to the given part: keep(2, 3) turns "abcdef" into "cde". A start at or past
// the end empties it, and a count that is too large is cut to what remains.
void String::keep(std::size_t position, std::size_t count)
{
    if (position >= length()) {
        truncate(0);
        return;
    }
    if (count > length() - position)
        count = length() - position;
    std::memmove(buffer_, buffer_ + position, count);
    used_ = count + 1;
    buffer_[count] = '\0';
}

int String::format(const char* formatText, ...)
{
    va_list args;
    va_start(args, formatText);
    const int result = formatV(formatText, args);
    va_end(args);
    return result;
}

int String::formatV(const char* formatText, va_list args)
{
    for (;;) {
        // Each pass consumes its argument list, so a retry with a larger buffer needs a fresh
        // copy.
        va_list copy;
        va_copy(copy, args);
        const int written = std::vsnprintf(buffer_, capacity_, formatText, copy);
        va_end(copy);
        if (written < 0)
            return fail();
        // vsnprintf returns the full length needed without the NUL, so a result equal to the
        // capacity does not fit: 260 characters need 261 bytes.
        if (static_cast<std::size_t>(written) < capacity_) {
            used_ = static_cast<std::size_t>(written) + 1;
            return 1;
        }
        // From 260 the capacity climbs in small steps to 10400, the first value above 10240; the
        // next one is 20640.
        const std::size_t step = capacity_ <= 10240 ? kInitialCapacity : 10240;
        if (capacity_ + step > kMaxFormatCapacity)
            return fail();
        buffer_[0] = '\0';
        used_ = 1;
        if (!reserve(capacity_ + step))
            return 0;
    }
}

// Copies at most size - 1 bytes and always ends them with a NUL when size is not 0. "abcdef" into
// 4 bytes gives "abc" and returns 3.
std::size_t String::copyTo(char* destination, std::size_t size) const
{
    if (size == 0)
        return 0;
    const std::size_t count = length() < size - 1 ? length() : size - 1;
    std::memcpy(destination, buffer_, count);
    destination[count] = '\0';
    return count;
}

int String::compare(const char* text) const
{
    return compareChars(buffer_, text ? text : "", npos, false);
}

int String::compareNoCase(const char* text) const
{
    return compareChars(buffer_, text ? text : "", npos, true);
}

int String::compareNoCaseN(const char* text, std::size_t count) const
{
    return compareChars(buffer_, text ? text : "", count, true);
}

// Steps by whole characters, since the second byte of a double-byte character can equal an ASCII
// one such as a backslash. `from` must therefore be the start of a character.
std::size_t String::find(char c, std::size_t from) const
{
    for (std::size_t i = from; i < length(); i += charLength(buffer_ + i)) {
        if (buffer_[i] == c && charLength(buffer_ + i) == 1)
            return i;
    }
    return npos;
}

std::size_t String::findLast(char c) const
{
    // Searches forward and remembers the last hit; going backward, a trail byte could not be told
    // from a single-byte character.
    std::size_t found = npos;
    for (std::size_t i = 0; i < length(); i += charLength(buffer_ + i)) {
        if (buffer_[i] == c && charLength(buffer_ + i) == 1)
            found = i;
    }
    return found;
}

std::size_t String::find(const char* text, std::size_t from) const
{
    const std::size_t size = safeLength(text);
    for (std::size_t i = from; i < length(); i += charLength(buffer_ + i)) {
        // The rest only gets shorter, so no later position can match; the test also keeps memcmp
        // inside the text.
        if (length() - i < size)
            return npos;
        if (std::memcmp(buffer_ + i, text, size) == 0)
            return i;
    }
    // Reached with an empty search text only when the loop did not run: it is then found at
    // `from`, up to and including the end.
    return size == 0 && from <= length() ? from : npos;
}

std::size_t String::findNoCase(const char* text, std::size_t from) const
{
    const std::size_t size = safeLength(text);
    for (std::size_t i = from; i < length(); i += charLength(buffer_ + i)) {
        if (length() - i < size)
            return npos;
        if (compareChars(buffer_ + i, text, size, true) == 0)
            return i;
    }
    return size == 0 && from <= length() ? from : npos;
}

// Builds the result separately while the original stays intact for searching. The search resumes
// behind each match in the original, so inserted text is never searched again: replacing "aa" by
// "b" in "aaa" gives "ba". A null `with` deletes the matches; running out of memory empties the
// string.
int String::replaceAll(const char* what, const char* with)
{
    const std::size_t whatSize = safeLength(what);
    if (whatSize == 0)
        return 1;
    const std::size_t withSize = safeLength(with);
    String result;
    std::size_t done = 0;
    for (std::size_t at = find(what); at != npos; at = find(what, at + whatSize)) {
        if (!result.append(buffer_ + done, at - done) || !result.append(with, withSize))
            return fail();
        done = at + whatSize;
    }
    if (!result.append(buffer_ + done, length() - done))
        return fail();
    *this = std::move(result);
    return 1;
}

void String::replaceChar(char what, char with)
{
    for (std::size_t i = 0; i < length(); i += charLength(buffer_ + i)) {
        if (buffer_[i] == what && charLength(buffer_ + i) == 1)
            buffer_[i] = with;
    }
}

// Empty pieces are dropped: ",a,,b" split at "," gives "a" and "b". Without delimiters the whole
// text is one token, and an empty string gives none.
std::vector<String> String::tokens(const char* delimiters) const
{
    std::vector<String> result;
    const std::string_view delimiterSet(delimiters ? delimiters : "");
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < length()) {
        const std::size_t step = charLength(buffer_ + i);
        if (step == 1 && delimiterSet.find(buffer_[i]) != std::string_view::npos) {
            if (i > start)
                result.emplace_back(buffer_ + start, i - start);
            start = i + 1;
        }
        i += step;
    }
    if (length() > start)
        result.emplace_back(buffer_ + start, length() - start);
    return result;
}

void String::trimStart()
{
    std::size_t i = 0;
    while (i < length() && isSpaceChar(buffer_[i]))
        ++i;
    erase(0, i);
}

void String::trimEnd()
{
    // Walk forward so that a trail byte that looks like a space is never taken for one.
    std::size_t keepUpTo = 0;
    for (std::size_t i = 0; i < length(); i += charLength(buffer_ + i)) {
        if (charLength(buffer_ + i) > 1 || !isSpaceChar(buffer_[i]))
            keepUpTo = i + charLength(buffer_ + i);
    }
    truncate(keepUpTo);
}

String String::fileName() const
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < length(); i += charLength(buffer_ + i)) {
        // A separator in last place does not start a new name, so "C:\dir\" gives "dir\" and not
        // an empty text.
        if (charLength(buffer_ + i) == 1 && isSeparator(buffer_[i]) && i + 1 < length())
            start = i + 1;
    }
    return {buffer_ + start, length() - start};
}

// Leaves the name alone when the dot belongs to a folder, as in "C:\v1.2\readme", or when more
// than maxLength bytes follow it: "notes.backup" stays whole with a limit of 3.
void String::removeExtension(std::size_t maxLength)
{
    const std::size_t dot = findLast('.');
    if (dot == npos)
        return;
    for (std::size_t i = dot; i < length(); ++i) {
        if (isSeparator(buffer_[i]))
            return;
    }
    if (length() - dot - 1 <= maxLength)
        truncate(dot);
}

String String::extension() const
{
    // A separator cancels an earlier dot because that one belonged to a folder; a question mark
    // ends the scan so that dots in a query do not count. "song.mp3?v=1.5" gives "mp3".
    std::size_t dot = npos;
    for (std::size_t i = 0; i < length(); i += charLength(buffer_ + i)) {
        if (charLength(buffer_ + i) != 1)
            continue;
        if (buffer_[i] == '.')
            dot = i;
        else if (isSeparator(buffer_[i]))
            dot = npos;
        else if (buffer_[i] == '?')
            break;
    }
    if (dot == npos)
        return {};
    std::size_t end = find('?', dot);
    if (end == npos)
        end = length();
    return {buffer_ + dot + 1, end - dot - 1};
}

// Keeps the last separator: "C:\dir\file.txt" becomes "C:\dir\". A text without any separator
// becomes empty.
void String::cutToDirectory()
{
    std::size_t keepUpTo = 0;
    for (std::size_t i = 0; i < length(); i += charLength(buffer_ + i)) {
        if (charLength(buffer_ + i) == 1 && isSeparator(buffer_[i]))
            keepUpTo = i + 1;
    }
    truncate(keepUpTo);
}

// Drops everything up to the first space outside quotes, so `"C:\My App\a.exe" -x` leaves `-x`.
// Further spaces stay, and a command line without arguments becomes empty.
void String::skipProgramName()
{
    bool quoted = false;
    for (std::size_t i = 0; i < length(); i += charLength(buffer_ + i)) {
        if (buffer_[i] == '"') {
            quoted = !quoted;
        } else if (buffer_[i] == ' ' && !quoted) {
            erase(0, i + 1);
            return;
        }
    }
    truncate(0);
}

void String::removeQuotes()
{
    // The length test keeps a single quote character from counting as both ends. The closing quote
    // goes first, while its index is still right.
    if (length() >= 2 && buffer_[0] == '"' && buffer_[length() - 1] == '"') {
        truncate(length() - 1);
        erase(0, 1);
    }
}

void String::lineBreaksToSpaces()
{
    // Replaces byte for byte, so the length stays the same and a CR LF pair becomes two spaces.
    replaceChar('\r', ' ');
    replaceChar('\n', ' ');
}

void String::removeTrailingSpaces()
{
    // Removes only the space character itself, unlike trimEnd, which goes by isSpaceChar.
    std::size_t end = length();
    while (end > 0 && buffer_[end - 1] == ' ')
        --end;
    truncate(end);
}

std::u16string String::toUtf16() const
{
    return narrowToUtf16(view());
}

std::string String::toUtf8() const
{
    return narrowToUtf8(view());
}

// Takes one line off the front of `text` and moves the view past it. "a\r\nb" gives "a", then "b",
// then false; a final line feed adds no empty line, but an empty line in between returns true with
// empty `line`.
bool String::readLine(std::string_view& text, String& line)
{
    line.clear();
    if (text.empty())
        return false;
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    for (const char c : piece) {
        // Drops every carriage return in the line, not just one before the line feed.
        if (c != '\r')
            line.appendChar(c);
    }
    return true;
}

} // namespace nivo
