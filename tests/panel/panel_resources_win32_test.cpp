// The panel's templates and pictures as resources of type 23, read back from the test program, which
// carries the same resource script as Nivo.exe.
#include "base/module.h"
#include "panel/panel_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nivo {

namespace {

struct Size {
    int width = 0;
    int height = 0;
};

// Reads the size from the GIF header, where width and height are 16-bit little-endian values at
// bytes 6 and 8, so ten bytes must be present. Other data gives 0 x 0, which matches no expected
// picture.
Size gifSize(const unsigned char* data, std::size_t size)
{
    if (size < 10 || std::memcmp(data, "GIF8", 4) != 0)
        return {};
    return {data[6] | (data[7] << 8), data[8] | (data[9] << 8)};
}

// Walks the segments after the two-byte start marker until a frame header turns up. Its height and
// width are big-endian, height first: bytes 01 66 give 256 + 102 = 358. Data without a frame
// header, or a position that is not at a marker, gives 0 x 0.
Size jpegSize(const unsigned char* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return {};
    // The bound keeps the furthest read, at + 8, inside the data.
    for (std::size_t at = 2; at + 9 < size;) {
        if (data[at] != 0xFF)
            return {};
        const unsigned char marker = data[at + 1];
        const std::size_t length = (data[at + 2] << 8) | data[at + 3];
        if (marker >= 0xC0 && marker <= 0xC3) // start of frame
            return {(data[at + 7] << 8) | data[at + 8], (data[at + 5] << 8) | data[at + 6]};
        // The segment length counts its own two bytes but not the two of the marker, hence the
        // extra 2.
        at += 2 + length;
    }
    return {};
}

} // namespace

TEST(PanelResources, PicturesHaveTheirFormatsAndSizes)
{
    const struct {
        const char* name;
        bool jpeg;
        int width;
        int height;
    } cases[] = {
        {"IDR_OBJECT", true, 358, 76},  {"IDR_OBJECT_ALT", true, 358, 76},
        {"IDR_ITEM", true, 352, 27},    {"IDR_ITEM_ALT", true, 352, 27},
        {"IDR_ADAPTER", false, 16, 16}, {"IDR_ADAPTER_EXPANDED", false, 16, 16},
        {"IDR_CPU", false, 16, 16},     {"IDR_DISK", false, 16, 16},
        {"IDR_UP_DOWN", false, 66, 3},  {"IDR_UP_DOWN_EMPTY", false, 66, 3},
        {"IDR_MOVE", false, 14, 13},    {"IDR_CLOSE", false, 13, 13},
    };
    for (const auto& c : cases) {
        const ResourceData picture = findResource(nullptr, resourceId(HTML_RESOURCE_TYPE), c.name, 0);
        ASSERT_NE(nullptr, picture.data) << c.name;
        const auto* bytes = static_cast<const unsigned char*>(picture.data);
        const Size size = c.jpeg ? jpegSize(bytes, picture.size) : gifSize(bytes, picture.size);
        EXPECT_EQ(c.width, size.width) << c.name;
        EXPECT_EQ(c.height, size.height) << c.name;
    }
}

TEST(PanelResources, TemplatesAreStoredInTheAnsiCodePage)
{
    String page;
    ASSERT_EQ(1, loadTextResource(nullptr, resourceId(HTML_RESOURCE_TYPE), resourceId(kPageTemplate), page));
    // The close button's title in GBK.
    EXPECT_NE(String::npos, page.find("title=\"\xB9\xD8\xB1\xD5\""));
    for (unsigned id : {kObjectTemplate, kItemTemplate}) {
        String text;
        ASSERT_EQ(1, loadTextResource(nullptr, resourceId(HTML_RESOURCE_TYPE), resourceId(id), text)) << id;
        // A set high bit would mean a character outside ASCII; these two templates must be plain
        // ASCII, unlike the page template.
        for (char c : text.view())
            EXPECT_EQ(0, c & 0x80) << id;
    }
}

} // namespace nivo
