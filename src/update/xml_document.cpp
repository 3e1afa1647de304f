/*
 * Follows backslash-separated paths through a tree held by a backend and hands back a text, a node
 * or a series of callbacks. The lookups share one walker, resolve, which starts at the document
 * element or at a node the caller supplies. A backend has to be opened and a text loaded before a
 * path can match. The two free functions at the end find or cut out the encoding declaration,
 * which loadText uses for its second attempt.
 */
#include "update/xml_document.h"

#include <vector>

namespace nivo {

namespace {

// The first attribute, else the first child node, whose name equals `name` ignoring case.
std::unique_ptr<XmlNode> findByName(XmlNode& node, const String& name)
{
    // Attributes are searched first, so an attribute hides a child element of the same name. There
    // is no count to ask for; the first null ends each loop.
    for (int i = 0;; ++i) {
        std::unique_ptr<XmlNode> attribute = node.attribute(i);
        if (!attribute)
            break;
        if (attribute->name().equalsNoCase(name.c_str()))
            return attribute;
    }
    for (int i = 0;; ++i) {
        std::unique_ptr<XmlNode> child = node.child(i);
        if (!child)
            break;
        if (child->name().equalsNoCase(name.c_str()))
            return child;
    }
    return nullptr;
}

} // namespace

bool XmlDocument::open(unsigned flags)
{
    return open(openPlatformXmlBackend(flags));
}

bool XmlDocument::open(std::unique_ptr<XmlBackend> backend)
{
    // The previous backend goes even when the new one is null, which leaves the document closed.
    close();
    backend_ = std::move(backend);
    return backend_ != nullptr;
}

void XmlDocument::close()
{
    backend_.reset();
}

bool XmlDocument::loadText(const String& text)
{
    if (!backend_)
        return false;
    if (backend_->loadText(text))
        return true;
    String shortened(text);
    // Without a declaration to remove, the text is not parsed a second time, since the outcome
    // would be the same.
    return removeEncodingDeclaration(shortened) && backend_->loadText(shortened);
}

// Walks the steps from `base` (or, for the first step, the document element). Returns the node
// reached, owned by `reached` unless it is `base`; none when a step did not match or there was none.
bool XmlDocument::resolve(const char* path, XmlNode* base, std::unique_ptr<XmlNode>& reached, String* value)
{
    if (!backend_)
        return false;
    XmlNode* current = base;
    // Without a base, "update\files" compares "update" with the document element itself and then
    // looks for "files" inside it. With a base, "update" is already looked up inside that base.
    for (const String& step : String(path).tokens("\\")) {
        std::unique_ptr<XmlNode> next;
        if (!current) {
            next = backend_->documentElement();
            if (!next || !next->name().equalsNoCase(step.c_str()))
                return false;
        } else if (step.equals("#text")) { // the current node's own text; exact case
            if (value)
                *value = current->text();
            // Stays on the same node, so `reached` does not change.
            continue;
        } else {
            next = findByName(*current, step);
            if (!next)
                return false;
        }
        // Overwritten at each step; the last one remains.
        if (value)
            *value = next->text();
        // Frees the previous node, so a backend's nodes must not depend on the node they were
        // obtained from.
        reached = std::move(next);
        current = reached.get();
    }
    // A path without steps succeeds only with a base, and then leaves `reached` empty.
    return current != nullptr;
}

bool XmlDocument::getValue(const char* path, String& output, XmlNode* base)
{
    std::unique_ptr<XmlNode> reached;
    String value;
    // With a base, an empty path resolves but no text is ever stored, so it is turned into a
    // failure here.
    if (!resolve(path, base, reached, &value) || String(path).tokens("\\").empty()) {
        output.clear();
        return false;
    }
    output = value;
    return true;
}

std::unique_ptr<XmlNode> XmlDocument::findNode(const char* path, XmlNode* base)
{
    std::unique_ptr<XmlNode> reached;
    if (!resolve(path, base, reached, nullptr))
        return nullptr;
    return reached;
}

int XmlDocument::forEach(const char* path, XmlNodeCallback callback, void* context, XmlNode* base)
{
    std::unique_ptr<XmlNode> reached;
    if (!callback || !resolve(path, base, reached, nullptr))
        return 0;
    // `reached` is empty only for a path without steps, and resolve accepts that only when there
    // is a base.
    XmlNode& node = reached ? *reached : *base;
    int result = 0;
    for (int i = 0;; ++i) {
        std::unique_ptr<XmlNode> attribute = node.attribute(i);
        if (!attribute)
            break;
        result = callback(1, *attribute, attribute->name(), attribute->text(), context, *this);
        // A 1 from an attribute also skips the child nodes.
        if (result == 1)
            return result;
    }
    for (int i = 0;; ++i) {
        std::unique_ptr<XmlNode> child = node.child(i);
        if (!child)
            break;
        result = callback(0, *child, child->name(), child->text(), context, *this);
        if (result == 1)
            return result;
    }
    return result;
}

bool declaresEncoding(const String& text)
{
    String start(text);
    start.trimStart();
    if (start.compareNoCaseN("<?xml", 5) != 0)
        return false;
    const std::size_t encoding = start.find("encoding=");
    // If "?>" is absent, find gives npos, which is larger than any position, so the encoding still
    // counts.
    return encoding != String::npos && encoding < start.find("?>");
}

bool removeEncodingDeclaration(String& text)
{
    std::size_t start = text.find("encoding=\"");
    char quote = '"';
    if (start == String::npos) {
        start = text.find("encoding='");
        quote = '\'';
    }
    if (start == String::npos)
        return false;
    // 9 is the length of "encoding=", so this is the opening quote. For encoding="utf-8" at
    // position 20, opening is 29, closing is 35 and 16 characters are erased.
    const std::size_t opening = start + 9;
    const std::size_t closing = text.find(quote, opening + 1);
    if (closing == String::npos)
        return false;
    text.erase(start, closing + 1 - start);
    return true;
}

} // namespace nivo
