#pragma once
// String: the program's growable narrow text in the platform's code page (see code_page.h).
// Every operation that walks characters is multibyte-aware: a double-byte character is one unit, so
// a trail byte that equals '\\' or a letter never matches on its own.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nivo {

class String {
public:
    static constexpr std::size_t kInitialCapacity = 260;
    static constexpr std::size_t kMaxFormatCapacity = 3145727;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    String();
    String(const char* text); // NOLINT(google-explicit-constructor): text literals convert naturally
    String(const char* text, std::size_t count);
    explicit String(std::string_view text);
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);
    ~String();

    // Assignment and appending; 1 on success, 0 when the text could not grow (it is then empty).
    int assign(const char* text);
    int assign(const char* text, std::size_t count);
    int assign(std::string_view text) { return assign(text.data(), text.size()); }
    int assignUtf16(std::u16string_view text);
    int append(const char* text);
    int append(const char* text, std::size_t count);
    int append(const String& other) { return append(other.c_str(), other.length()); }
    int append(std::string_view text) { return append(text.data(), text.size()); }
    int appendChar(char c) { return append(&c, 1); }
    int appendUtf16Char(char16_t c);
    // Appends `c` only when the text does not already end with it (a trailing backslash, say).
    int appendIfMissing(char c);

    int insert(std::size_t position, std::string_view text);
    void erase(std::size_t position, std::size_t count);
    void truncate(std::size_t position);                // cut at a position
    void keep(std::size_t position, std::size_t count); // keep only a range
    void clear() { truncate(0); }

    // printf-style formatting into the string (growth rules of the class comment in string.cpp).
    int format(const char* formatText, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    int formatV(const char* formatText, va_list args);

    std::size_t length() const
    {
        return used_ - 1;
    }
    std::size_t capacity() const
    {
        return capacity_;
    }
    bool empty() const
    {
        return used_ <= 1;
    }
    const char* c_str() const
    {
        return buffer_;
    }
    std::string_view view() const
    {
        return {buffer_, length()};
    }
    std::string str() const
    {
        return std::string(view());
    }
    char at(std::size_t position) const
    {
        return position < length() ? buffer_[position] : '\0';
    }
    std::size_t copyTo(char* destination, std::size_t size) const;

    // Comparisons: <0, 0, >0. A null text compares like an empty one.
    int compare(const char* text) const;
    int compareNoCase(const char* text) const;
    int compareNoCaseN(const char* text, std::size_t count) const;
    bool equals(const char* text) const
    {
        return compare(text) == 0;
    }
    bool equalsNoCase(const char* text) const
    {
        return compareNoCase(text) == 0;
    }
    bool operator==(const String& other) const
    {
        return view() == other.view();
    }
    bool operator==(const char* text) const
    {
        return compare(text) == 0;
    }

    // Searching; npos when not found.
    std::size_t find(char c, std::size_t from = 0) const;
    std::size_t findLast(char c) const;
    std::size_t find(const char* text, std::size_t from = 0) const;
    std::size_t findNoCase(const char* text, std::size_t from = 0) const;

    int replaceAll(const char* what, const char* with);
    void replaceChar(char what, char with);
    std::vector<String> tokens(const char* delimiters) const;

    void trimStart();
    void trimEnd();
    void trim()
    {
        trimEnd();
        trimStart();
    }

    // Paths (backslash or slash separators).
    String fileName() const; // after the last separator that is followed by something
    void removeExtension(std::size_t maxLength);
    String extension() const; // after the last dot not followed by a separator, up to a '?'
    void cutToDirectory();    // keep up to and including the last separator
    void skipProgramName();   // drop a command line's program name (up to the first unquoted space)

    void removeQuotes(); // remove enclosing double quotes
    void lineBreaksToSpaces();
    void removeTrailingSpaces();

    std::u16string toUtf16() const;
    std::string toUtf8() const;

    // Reads the next line of `text` into `line` (ends at a line feed; carriage returns are dropped).
    // False when `text` is exhausted.
    static bool readLine(std::string_view& text, String& line);

private:
    int reserve(std::size_t capacity); // keeps the text
    int fail();
    static std::size_t safeLength(const char* text);

    char* buffer_ = nullptr;
    std::size_t capacity_ = 0; // bytes including the terminating NUL
    std::size_t used_ = 1;     // length plus one
};

} // namespace nivo
