#pragma once
// XmlDocument: reads XML by backslash-separated paths such as "update\files\execute". Each step
// names an attribute or a child element, ignoring case; the result is the text of the node reached.
// The document itself is held by a backend: the system's XML component on Windows, a parser library
// elsewhere.
#include "base/string.h"

#include <memory>

namespace nivo {

// An element, attribute, text or other node of a loaded document. Nodes stay valid only while their
// document is open.
class XmlNode {
public:
    virtual ~XmlNode() = default;
    virtual String name() = 0; // the element's or attribute's name; "#text" for text and so on
    virtual String text() = 0; // an attribute's value; an element's concatenated descendant text
    // Attributes and child nodes in document order; none past the last.
    virtual std::unique_ptr<XmlNode> attribute(int index) = 0;
    virtual std::unique_ptr<XmlNode> child(int index) = 0;
};

class XmlBackend {
public:
    virtual ~XmlBackend() = default;
    [[nodiscard]] virtual bool loadText(const String& text) = 0; // replaces the previous document
    virtual std::unique_ptr<XmlNode> documentElement() = 0;
};

class XmlDocument;

// Called by forEach for every attribute (kind 1) and then every child node (kind 0); 1 stops the walk.
using XmlNodeCallback = int (*)(int kind, XmlNode& node, const String& name, const String& text,
                                void* context, XmlDocument& document);

class XmlDocument {
public:
    static constexpr unsigned kNoValidation = 1;         // do not validate while parsing
    static constexpr unsigned kNoExternalReferences = 2; // do not resolve external references

    XmlDocument() = default;
    ~XmlDocument() { close(); }
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    [[nodiscard]] bool open(unsigned flags);                      // the platform's backend, when one exists
    [[nodiscard]] bool open(std::unique_ptr<XmlBackend> backend); // a given backend
    void close();
    bool isOpen() const { return backend_ != nullptr; }

    // Parses `text` (narrow code page). When the parser rejects it, once more without the
    // encoding declaration, which often names an encoding the text is no longer in.
    [[nodiscard]] bool loadText(const String& text);

    // True when every step matched; `output` then holds the text of the last node, else it is emptied.
    [[nodiscard]] bool getValue(const char* path, String& output, XmlNode* base = nullptr);
    // The node a path leads to, or none.
    std::unique_ptr<XmlNode> findNode(const char* path, XmlNode* base = nullptr);
    // Calls `callback` for the attributes, then the child nodes, of the node the path leads to.
    // The last callback result; 0 when none ran.
    int forEach(const char* path, XmlNodeCallback callback, void* context, XmlNode* base = nullptr);

private:
    [[nodiscard]] bool resolve(const char* path, XmlNode* base, std::unique_ptr<XmlNode>& reached,
                               String* value);

    std::unique_ptr<XmlBackend> backend_;
};

// Removes the first encoding="..." (or encoding='...') of the text; false when there is none to remove.
[[nodiscard]] bool removeEncodingDeclaration(String& text);

// True when the text opens with an XML declaration that names an encoding.
bool declaresEncoding(const String& text);

// The platform's backend (defined by the platform layer).
std::unique_ptr<XmlBackend> openPlatformXmlBackend(unsigned flags);

#ifdef _WIN32
// The older system XML object model, which the platform backend falls back on.
std::unique_ptr<XmlBackend> openLegacyXmlBackend();
#endif

} // namespace nivo
