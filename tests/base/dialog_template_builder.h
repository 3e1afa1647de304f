#pragma once
// Writes dialog templates in memory as the resource compiler lays them out, for the font tests.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace nivo::test {

inline constexpr std::uint32_t kSetFont = 0x40;

class TemplateBuilder {
public:
    std::vector<unsigned char> bytes;

    void word(std::uint16_t value)
    {
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    void dword(std::uint32_t value)
    {
        word(static_cast<std::uint16_t>(value));
        word(static_cast<std::uint16_t>(value >> 16));
    }
    void text(const char16_t* value)
    {
        for (; *value; ++value)
            word(*value);
        word(0);
    }
    void align()
    {
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
};

struct Layout {
    bool extended;
    std::uint32_t style;
    int menu; // 0 none, 1 ordinal, 2 text
    const char16_t* title;
    const char16_t* face;
    const char16_t* windowClass = u"NivoClass"; // nullptr: the default dialog class
};

struct Template {
    std::vector<unsigned char> bytes;
    std::size_t fontOffset = 0;    // the point-size word
    std::size_t faceEnd = 0;       // after the face's NUL
    std::size_t controlOffset = 0; // the one control
};

// A dialog with one static control.
inline Template makeTemplate(const Layout& layout)
{
    Template t;
    TemplateBuilder b;
    if (layout.extended) {
        b.word(1);
        b.word(0xFFFF);
        b.dword(0); // help id
        b.dword(0); // extended style
        b.dword(layout.style);
    } else {
        b.dword(layout.style);
        b.dword(0);
    }
    b.word(1); // one control
    for (int i = 0; i < 4; ++i)
        b.word(static_cast<std::uint16_t>(10 * (i + 1)));
    if (layout.menu == 1) {
        b.word(0xFFFF);
        b.word(109);
    } else if (layout.menu == 2) {
        b.text(u"MENU");
    } else {
        b.word(0);
    }
    if (layout.windowClass)
        b.text(layout.windowClass);
    else
        b.word(0);
    b.text(layout.title);
    t.fontOffset = b.bytes.size();
    if (layout.style & kSetFont) {
        b.word(10);
        if (layout.extended) {
            b.word(700);            // weight
            b.bytes.push_back(1);   // italic
            b.bytes.push_back(134); // GB2312 character set
        }
        b.text(layout.face);
    }
    t.faceEnd = b.bytes.size();
    b.align();
    t.controlOffset = b.bytes.size();
    constexpr std::uint32_t kControlStyle = 0x50000000; // WS_CHILD | WS_VISIBLE
    if (layout.extended) {
        b.dword(0); // help id
        b.dword(0); // extended style
        b.dword(kControlStyle);
    } else {
        b.dword(kControlStyle);
        b.dword(0);
    }
    for (std::uint16_t value : {5, 5, 40, 12})
        b.word(value);
    if (layout.extended)
        b.dword(1001);
    else
        b.word(1001);
    b.word(0xFFFF);
    b.word(0x0082); // static
    b.text(u"Traffic");
    b.word(0); // no creation data
    t.bytes = std::move(b.bytes);
    return t;
}

} // namespace nivo::test
