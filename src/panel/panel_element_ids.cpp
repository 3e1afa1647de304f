/*
 * Builds the texts that identify rows and graphs in the page, so that ObjectRowIds(2) has the name
 * "Object2".
 */
#include "panel/panel_element_ids.h"

namespace nivo {

namespace {

String formatted(const char* format, std::uint32_t value)
{
    String text;
    text.format(format, value);
    return text;
}

} // namespace

ObjectRowIds::ObjectRowIds(std::uint32_t n)
    : position(n), name(formatted("Object%u", n)), up(formatted("ObjectUp%u", n)),
      down(formatted("ObjectDown%u", n)), whole(formatted("ObjectWhole%u", n)),
      picture(formatted("ObjectPicture%u", n)), upDown(formatted("ObjectUpDown%u", n))
{
}

ItemRowIds::ItemRowIds(std::uint32_t c)
    : position(c), name(formatted("Name%u", c)), up(formatted("Up%u", c)), down(formatted("Down%u", c))
{
}

// Has neither prefix nor leading zeros, the form parseIdentity reads back: 255 becomes "FF".
String graphClass(std::uint32_t identity)
{
    return formatted("%X", identity);
}

} // namespace nivo
