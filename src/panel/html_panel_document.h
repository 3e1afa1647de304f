#pragma once
// A panel document kept as page text: the ids of the written page are found in its start tags, every
// write to an element is recorded, and `render` gives the page with the writes applied. The tests use
// it as the recording document; the preview tool renders it to a standalone HTML file; the web panel
// turns each change into a patch for the open pages.
#include "base/string.h"
#include "panel/panel_document.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nivo {

class HtmlPanelDocument : public PanelDocument {
public:
    struct Behavior {
        std::uint32_t cookie = 0;
        GraphTarget target;
    };
    // One element with an id, as written and as patched since.
    struct Element {
        std::string tag;
        std::string id;
        std::size_t tagStart = 0;                                    // offset of '<' in the page
        std::size_t tagEnd = 0;                                      // offset after '>'
        std::vector<std::pair<std::string, std::string>> attributes; // in page order
        std::optional<std::string> text;                             // set by setText
        std::vector<Behavior> behaviors;                             // attached, in order
        std::vector<std::uint32_t> removedCookies;
        int writes = 0; // every write counts, changed or not

        const std::string* attribute(const std::string& name) const;
        void setAttribute(const std::string& name, const std::string& value);
        // A declaration of the style attribute ("cursor"), or the empty text.
        std::string styleValue(const std::string& property) const;
    };

    bool write(const String& page) override;
    std::unique_ptr<PanelElement> element(const char* id, std::uint32_t position) override;

    // Sizes that `renderedSize` reports, by element id (no layout engine here).
    void setRenderedSize(const std::string& id, std::int32_t width, std::int32_t height)
    {
        sizes_[id] = {width, height};
    }
    // Refuses every write from now on, as a browser without a document does.
    void setWritable(bool writable) { writable_ = writable; }

    const String& page() const { return page_; }
    int pageWrites() const { return pageWrites_; }
    // The element at `position` among those with `id`; nullptr when absent.
    Element* find(const std::string& id, std::uint32_t position = 0);
    std::vector<Element>& elements() { return elements_; }
    std::size_t count(const std::string& id) const;

    // The page with every recorded write applied.
    std::string render();

protected:
    // Markup placed inside an element that carries a behavior (the preview draws the graph there).
    virtual std::string behaviorMarkup(const Element& /*unused*/, const Behavior& /*unused*/) { return {}; }
    // A write that changed the element: its text (`attribute` null) or one attribute. `position` is the
    // element's position among the elements with its id.
    virtual void changed(const Element& /*unused*/, std::uint32_t /*unused*/, const char* /*unused*/) {}
    // A behavior was attached to the element at `position` among those with its id.
    virtual void behaviorAdded(const Element& /*unused*/, std::uint32_t /*unused*/,
                               const Behavior& /*unused*/)
    {
    }

private:
    class Handle;
    friend class Handle;
    void parse();

    String page_;
    std::vector<Element> elements_;
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> sizes_;
    std::uint32_t nextCookie_ = 1;
    int pageWrites_ = 0;
    bool writable_ = true;
};

// Text for HTML element content and attribute values.
std::string escapeHtml(const std::string& text);

} // namespace nivo
