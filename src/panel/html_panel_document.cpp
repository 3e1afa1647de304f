/*
 * Keeps a page as text plus a list of its elements that have an id. Writing a page parses the
 * start tags into that list; element() then hands out handles whose writes go to the list and
 * leave the page text untouched. Writes that alter a value, and added behaviors, are also passed
 * to the virtual hooks. render() joins the two again, copying the page text and replacing the
 * recorded tags and texts by their stored offsets, so offsets and list must come from the same
 * parse.
 */
#include "panel/html_panel_document.h"

#include <cctype>

namespace nivo {

namespace {

// Ends attribute names and unquoted values alike. The cast matters because isspace is undefined
// for negative char values.
bool isNameChar(char c)
{
    return c != '\0' && !std::isspace(static_cast<unsigned char>(c)) && c != '=' && c != '>' && c != '/' &&
           c != '"' && c != '\'';
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

// Single quotes pass through unchanged, so the result fits only attribute values in double quotes,
// as render() writes them.
std::string escapeHtml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The pointer leads into the attribute list and may dangle once setAttribute appends a new entry.
const std::string* HtmlPanelDocument::Element::attribute(const std::string& name) const
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

void HtmlPanelDocument::Element::setAttribute(const std::string& name, const std::string& value)
{
    for (auto& [key, current] : attributes) {
        if (key == name) {
            current = value;
            return;
        }
    }
    attributes.emplace_back(name, value);
}

// Splits at semicolons, then at the first colon, so further colons stay in the value. For
// "color:red; cursor:move" the property "cursor" gives "move".
std::string HtmlPanelDocument::Element::styleValue(const std::string& property) const
{
    const std::string* style = attribute("style");
    if (!style)
        return {};
    std::size_t at = 0;
    while (at <= style->size()) {
        std::size_t end = style->find(';', at);
        if (end == std::string::npos)
            end = style->size();
        const std::string declaration = style->substr(at, end - at);
        const auto colon = declaration.find(':');
        if (colon != std::string::npos && trimmed(declaration.substr(0, colon)) == property)
            return trimmed(declaration.substr(colon + 1));
        at = end + 1;
    }
    return {};
}

// Refers to its element by index into the document's list, looked up again on each call. A new
// page write rebuilds that list, so a handle is meant for the page it was obtained from.
class HtmlPanelDocument::Handle : public PanelElement {
public:
    Handle(HtmlPanelDocument& document, std::size_t index, std::uint32_t position)
        : document_(document), index_(index), position_(position)
    {
    }

    void setText(const char* text) override
    {
        // An element that never had a text set differs even from an empty string, so the first
        // setText always reports a change.
        const bool changed = element().text != text;
        element().text = text;
        ++element().writes;
        if (changed)
            document_.changed(element(), position_, nullptr);
    }
    void setTitle(const char* text) override { set("title", text); }
    void setClassName(const char* text) override { set("class", text); }
    String className() override
    {
        const std::string* value = element().attribute("class");
        return value ? String(std::string_view(*value)) : String();
    }
    // With "color:red; cursor:move" and the cursor "pointer", the old cursor declaration is
    // dropped and the result is "color:red;cursor:pointer".
    void setCursor(const char* cursor) override
    {
        // Rewrites the cursor declaration of the inline style, keeping the others.
        const std::string* style = element().attribute("style");
        std::string rewritten;
        std::string current = style ? *style : std::string();
        std::size_t at = 0;
        while (at < current.size()) {
            std::size_t end = current.find(';', at);
            if (end == std::string::npos)
                end = current.size();
            const std::string declaration = current.substr(at, end - at);
            const auto colon = declaration.find(':');
            const bool isCursor =
                colon != std::string::npos && trimmed(declaration.substr(0, colon)) == "cursor";
            // Blank pieces, such as those after a trailing semicolon, are dropped so that
            // separators don't pile up.
            if (!isCursor && !trimmed(declaration).empty())
                rewritten += (rewritten.empty() ? "" : ";") + declaration;
            at = end + 1;
        }
        rewritten += (rewritten.empty() ? "cursor:" : ";cursor:") + std::string(cursor);
        set("style", rewritten.c_str());
    }
    void setImageSource(const char* url) override
    {
        // On other tags the call does nothing and is not counted as a write.
        if (element().tag == "img")
            set("src", url);
    }
    bool renderedSize(std::int32_t& width, std::int32_t& height) override
    {
        // Sizes are kept by id alone, so elements sharing an id share one size. Without an entry
        // the outputs stay untouched.
        const auto found = document_.sizes_.find(element().id);
        if (found == document_.sizes_.end())
            return false;
        width = found->second.first;
        height = found->second.second;
        return true;
    }
    std::uint32_t addBehavior(const GraphTarget& target) override
    {
        // The counter belongs to the document and is not reset by a page write, so a cookie from
        // an earlier page is not soon handed out again.
        const std::uint32_t cookie = document_.nextCookie_++;
        element().behaviors.push_back({cookie, target});
        document_.behaviorAdded(element(), position_, element().behaviors.back());
        return cookie;
    }
    void removeBehavior(std::uint32_t cookie) override
    {
        auto& behaviors = element().behaviors;
        for (auto it = behaviors.begin(); it != behaviors.end(); ++it) {
            if (it->cookie == cookie) {
                // Erasing invalidates the iterator, hence the return right after. An unknown
                // cookie changes nothing and is not recorded.
                behaviors.erase(it);
                element().removedCookies.push_back(cookie);
                return;
            }
        }
    }

private:
    Element& element() { return document_.elements_[index_]; }
    void set(const char* name, const char* value)
    {
        const std::string* current = element().attribute(name);
        // Must be worked out before setAttribute, which overwrites the very string that current
        // points to.
        const bool changed = !current || *current != value;
        element().setAttribute(name, value);
        ++element().writes;
        if (changed)
            document_.changed(element(), position_, name);
    }

    HtmlPanelDocument& document_;
    std::size_t index_;
    std::uint32_t position_;
};

bool HtmlPanelDocument::write(const String& page)
{
    // A refused write leaves the previous page, its elements and the count as they were.
    if (!writable_)
        return false;
    page_ = page;
    ++pageWrites_;
    parse();
    return true;
}

void HtmlPanelDocument::parse()
{
    elements_.clear();
    const std::string text = page_.str();
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        // Steps past the '<' at once, so that the continue below resumes the search behind it.
        const std::size_t start = at++;
        if (at >= text.size() || !std::isalpha(static_cast<unsigned char>(text[at])))
            continue; // end tags, comments and the document type
        Element element;
        element.tagStart = start;
        while (at < text.size() && std::isalnum(static_cast<unsigned char>(text[at])))
            element.tag += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
        while (at < text.size() && text[at] != '>') {
            // Skips spaces, slashes and stray quotes between attributes.
            if (!isNameChar(text[at])) {
                ++at;
                continue;
            }
            std::string name;
            while (at < text.size() && isNameChar(text[at]))
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
            std::string value;
            // An attribute without a value is stored with an empty one.
            if (at < text.size() && text[at] == '=') {
                ++at;
                if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
                    const char quote = text[at++];
                    // If the closing quote is missing, the value takes the rest of the page and
                    // the scan ends there.
                    const std::size_t end = text.find(quote, at);
                    value = text.substr(at, end - at);
                    at = end == std::string::npos ? text.size() : end + 1;
                } else {
                    while (at < text.size() && isNameChar(text[at]))
                        value += text[at++];
                }
            }
            element.attributes.emplace_back(name, value);
        }
        element.tagEnd = at < text.size() ? at + 1 : text.size();
        // Elements without an id are not kept; render() copies them as plain page text.
        if (const std::string* id = element.attribute("id")) {
            element.id = *id;
            elements_.push_back(std::move(element));
        }
    }
}

HtmlPanelDocument::Element* HtmlPanelDocument::find(const std::string& id, std::uint32_t position)
{
    for (Element& element : elements_) {
        // The position counts down only on a matching id, so position 1 passes over the first
        // match and returns the second.
        if (element.id == id && position-- == 0)
            return &element;
    }
    return nullptr;
}

std::size_t HtmlPanelDocument::count(const std::string& id) const
{
    std::size_t n = 0;
    for (const Element& element : elements_)
        n += element.id == id ? 1 : 0;
    return n;
}

std::unique_ptr<PanelElement> HtmlPanelDocument::element(const char* id, std::uint32_t position)
{
    Element* found = find(id, position);
    if (!found)
        return nullptr;
    return std::make_unique<Handle>(*this, static_cast<std::size_t>(found - elements_.data()), position);
}

std::string HtmlPanelDocument::render()
{
    const std::string text = page_.str();
    std::string out;
    // Offset up to which the page text has been copied or replaced.
    std::size_t done = 0;
    for (const Element& element : elements_) {
        if (element.tagStart < done)
            continue; // inside content replaced by a text
        out += text.substr(done, element.tagStart - done);
        out += '<' + element.tag;
        for (const auto& [name, value] : element.attributes)
            out += ' ' + name + "=\"" + escapeHtml(value) + '"';
        out += '>';
        done = element.tagEnd;
        for (const Behavior& behavior : element.behaviors)
            out += behaviorMarkup(element, behavior);
        if (element.text) {
            out += escapeHtml(*element.text);
            // Moving on to the closing tag drops the old content: a span holding "3" with the text
            // "5" set comes out holding only "5". Without a closing tag the page text after the
            // start tag is kept.
            const std::size_t close = text.find("</" + element.tag, done);
            if (close != std::string::npos)
                done = close;
        }
    }
    out += text.substr(done);
    return out;
}

} // namespace nivo
