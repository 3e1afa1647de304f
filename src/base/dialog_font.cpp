/*
 * Replaces the font in a binary dialog template, in either the classic or the extended layout.
 * findFont walks the header's variable-length fields to locate the font; readDialogFont reports
 * it, chooseDialogFont decides on a new one from the system's message font, and replaceDialogFont
 * builds a new template around it. adjustDialogTemplate runs these in turn, and an empty result
 * means that no template was built. The input is never changed.
 */
#include "base/dialog_font.h"

#include "base/code_page.h"

#include <algorithm>
#include <cstdint>

namespace nivo {

namespace {

constexpr std::uint32_t kSetFont = 0x40; // DS_SETFONT
constexpr int kShellFontPoints = 8;

// Where the font sits in a template.
struct FontPlace {
    std::size_t sizeOffset = 0; // the point-size word
    std::size_t faceOffset = 0; // the face's first character
    std::size_t faceEnd = 0;    // just after the face's terminating NUL
    std::u16string face;
};

// Bounds-checked reading of little-endian fields. Every read goes through word(), which fails at
// the end of the data or without data, so a cut template ends in false.
class TemplateReader {
public:
    TemplateReader(const void* data, std::size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(size)
    {
    }

    bool word(std::size_t offset, std::uint16_t& value) const
    {
        if (!data_ || offset + 2 > size_)
            return false;
        value = static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
        return true;
    }

    bool dword(std::size_t offset, std::uint32_t& value) const
    {
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        if (!word(offset, low) || !word(offset + 2, high))
            return false;
        value = low | (static_cast<std::uint32_t>(high) << 16);
        return true;
    }

    // A NUL-terminated UTF-16 text; `offset` ends up after the NUL.
    bool text(std::size_t& offset, std::u16string* out = nullptr) const
    {
        // The NUL must lie inside the data; text that runs to the end without one fails.
        for (std::uint16_t c = 0; word(offset, c); offset += 2) {
            if (c == 0) {
                offset += 2;
                return true;
            }
            if (out)
                *out += static_cast<char16_t>(c);
        }
        return false;
    }

    // Menu or class: none (0), an ordinal (0xFFFF and a number) or a text.
    bool textOrOrdinal(std::size_t& offset) const
    {
        std::uint16_t first = 0;
        if (!word(offset, first))
            return false;
        if (first == 0) {
            offset += 2;
            return true;
        }
        // The ordinal's own word is skipped unread, so the end is checked here instead.
        if (first == 0xFFFF) {
            offset += 4;
            return offset <= size_;
        }
        return text(offset);
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// Fills `place` with offsets from the template's start. False when the style has no font or a
// field is cut off.
bool findFont(const void* dialogTemplate, std::size_t size, FontPlace& place)
{
    const TemplateReader reader(dialogTemplate, size);
    std::uint16_t version = 0;
    std::uint16_t signature = 0;
    if (!reader.word(0, version) || !reader.word(2, signature))
        return false;
    // A classic template starts with its style, an extended one with version 1 and the signature
    // 0xFFFF, which puts its style at byte 12.
    const bool extended = version == 1 && signature == 0xFFFF;
    std::uint32_t style = 0;
    if (!reader.dword(extended ? 12 : 0, style) || !(style & kSetFont))
        return false;
    std::size_t offset = extended ? 26 : 18; // after the header's counts and coordinates
    // These fields vary in length, so each has to be read to know where the next one starts.
    if (!reader.textOrOrdinal(offset) || !reader.textOrOrdinal(offset) || !reader.text(offset))
        return false; // menu, class, title
    // The point size follows the title directly.
    place.sizeOffset = offset;
    place.faceOffset = offset + (extended ? 6 : 2); // the extended layout has weight, italic, charset
    place.faceEnd = place.faceOffset;
    place.face.clear();
    // Moves faceEnd from the face's first character to just after its NUL.
    return reader.text(place.faceEnd, &place.face);
}

bool isOneOf(const String& face, std::initializer_list<const char*> names)
{
    return std::ranges::any_of(names, [&face](const char* name) { return face.equalsNoCase(name); });
}

void putWord(std::vector<unsigned char>& out, std::uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

} // namespace

// Changes only templates that use one of the old standard faces, and only under a known message
// font; a face picked on purpose stays. `font` is set only when the result is true.
bool chooseDialogFont(const String& templateFace, const FontEnvironment& environment, bool preferShellFont,
                      DialogFont& font)
{
    if (!isOneOf(templateFace, {"MS Sans Serif", "MS Shell Dlg", "System"}))
        return false;
    const String& message = environment.messageFace;
    if (!isOneOf(message, {"MS Sans Serif", "Tahoma", "Segoe UI"}))
        return false;
    // Without a faceInstalled function every face counts as missing.
    const auto installed = [&environment](const char* face) {
        return environment.faceInstalled && environment.faceInstalled(face);
    };
    if (preferShellFont && message.equalsNoCase("Segoe UI") && installed("MS Shell Dlg 2")) {
        font = {String("MS Shell Dlg 2"), kShellFontPoints};
        return true;
    }
    if (installed(message.c_str())) {
        // Heights are character heights (negative); a cell height is taken as it is.
        const int height =
            environment.messageHeight < 0 ? -environment.messageHeight : environment.messageHeight;
        const int perInch = environment.pixelsPerInch > 0 ? environment.pixelsPerInch : 96;
        // Pixels to points, 72 to the inch, rounded down: a height of -12 at 96 pixels per inch
        // gives 12 * 72 / 96 = 9.
        font = {message, height * 72 / perInch};
        return true;
    }
    // The message font is not installed: fall back to a shell face at the fixed size.
    font = {String(installed("MS Shell Dlg 2") ? "MS Shell Dlg 2" : "MS Shell Dlg"), kShellFontPoints};
    return true;
}

bool readDialogFont(const void* dialogTemplate, std::size_t size, String& face, int& points)
{
    FontPlace place;
    if (!findFont(dialogTemplate, size, place))
        return false;
    std::uint16_t value = 0;
    // Cannot fail here: findFont has already read the face that lies behind this word.
    TemplateReader(dialogTemplate, size).word(place.sizeOffset, value);
    points = value;
    face.assignUtf16(place.face);
    return true;
}

// Copies the template in pieces: everything before the size, the new size and face, then the
// controls. The face may differ in length, so the controls can move.
std::vector<unsigned char> replaceDialogFont(const void* dialogTemplate, std::size_t size,
                                             const DialogFont& font)
{
    FontPlace place;
    if (!findFont(dialogTemplate, size, place))
        return {};
    const auto* bytes = static_cast<const unsigned char*>(dialogTemplate);
    std::vector<unsigned char> out(bytes, bytes + place.sizeOffset);
    putWord(out, static_cast<std::uint16_t>(font.points));
    // In the classic layout this range is empty, because the face follows the size at once.
    out.insert(out.end(), bytes + place.sizeOffset + 2, bytes + place.faceOffset); // weight, italic, charset
    // The template stores its face as UTF-16 whatever the narrow code page is.
    for (const char16_t c : narrowToUtf16(font.face.view()))
        putWord(out, c);
    putWord(out, 0);
    // The controls start on four-byte boundaries, in the old template as in the new one.
    while (out.size() % 4 != 0)
        out.push_back(0);
    // Rounds the old face's end up to where the old controls start: 46 becomes 48. The old padding
    // is left out, as the new one is already written.
    const std::size_t rest = (place.faceEnd + 3) & ~std::size_t{3};
    // Without controls the template may end before that boundary, and there is nothing to copy.
    if (rest < size)
        out.insert(out.end(), bytes + rest, bytes + size);
    return out;
}

std::vector<unsigned char> adjustDialogTemplate(const void* dialogTemplate, std::size_t size,
                                                bool preferShellFont, const FontEnvironment& environment)
{
    String face;
    int points = 0;
    DialogFont font;
    // The order matters: the choice needs the face just read. The old point size is read but plays
    // no part in it.
    if (!readDialogFont(dialogTemplate, size, face, points) ||
        !chooseDialogFont(face, environment, preferShellFont, font))
        return {};
    return replaceDialogFont(dialogTemplate, size, font);
}

} // namespace nivo
