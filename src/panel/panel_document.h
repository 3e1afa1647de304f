#pragma once
// The seam between the panel's logic and the page it shows: the browser's document object model on
// Windows, a recording fake in the tests, a standalone HTML file in the preview tool.
#include "base/string.h"

#include <cstdint>
#include <memory>

namespace nivo {

// What one graph shows: the history of an item or of an object, named by its serial identity.
struct GraphTarget {
    enum class Kind { Item, Object };
    Kind kind = Kind::Item;
    std::uint32_t id = 0;
};

// One element of the page. Writes that the element does not support (an image source on a division)
// are ignored; texts are in the narrow code page and are shown as plain text, never as markup.
class PanelElement {
public:
    virtual ~PanelElement() = default;
    virtual void setText(const char* text) = 0;
    virtual void setTitle(const char* text) = 0;
    virtual void setClassName(const char* text) = 0;
    virtual String className() = 0;
    virtual void setCursor(const char* cursor) = 0;
    virtual void setImageSource(const char* url) = 0;
    // The rendered size in pixels; false when it cannot be read.
    virtual bool renderedSize(std::int32_t& width, std::int32_t& height) = 0;
    // Attaches a graph painter for `target` as an element behavior; its cookie, 0 on failure.
    virtual std::uint32_t addBehavior(const GraphTarget& target) = 0;
    virtual void removeBehavior(std::uint32_t cookie) = 0;
};

class PanelDocument {
public:
    virtual ~PanelDocument() = default;
    // Replaces the whole document by the page; false when there is no document to write.
    virtual bool write(const String& page) = 0;
    // The element at `position` among the elements with this id, in document order; none when absent.
    virtual std::unique_ptr<PanelElement> element(const char* id, std::uint32_t position) = 0;
};

} // namespace nivo
