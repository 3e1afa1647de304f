// The Linux backend: expat parses the text into a small tree shaped like the system DOM that the
// Windows build reads (whitespace-only text dropped, text nodes named "#text", comments "#comment").
#include "update/xml_document.h"

#include <expat.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

// Children are held by value, so the root owns the whole tree. An element's own value stays empty;
// its text is gathered from its descendants.
struct TreeNode {
    std::string name;
    std::string value; // text of text, comment and attribute nodes
    bool isElement = false;
    std::vector<TreeNode> attributes;
    std::vector<TreeNode> children;
};

// Goes depth first, so texts join in document order. Comments and attributes add nothing:
// <a>x<!--c--><b>y</b></a> gives "xy".
void appendText(const TreeNode& node, std::string& out)
{
    if (!node.isElement) {
        if (node.name == "#text")
            out += node.value;
        return;
    }
    for (const TreeNode& child : node.children)
        appendText(child, out);
}

// An empty text counts as blank too.
bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A view that refers to a tree node without owning it. It must not be used after its backend has
// loaded another text or been destroyed.
class TreeXmlNode final : public XmlNode {
public:
    explicit TreeXmlNode(const TreeNode& node) : node_(node) {}

    String name() override { return String(node_.name); }

    String text() override
    {
        // Attribute, text and comment values are returned untrimmed; only an element's gathered
        // text is trimmed.
        if (!node_.isElement)
            return String(node_.value);
        std::string all;
        appendText(node_, all);
        const std::size_t first = all.find_first_not_of(" \t\r\n");
        const std::size_t last = all.find_last_not_of(" \t\r\n");
        // Only the ends are trimmed. For " a b ", first is 1 and last is 3, so 3 characters
        // remain: "a b".
        return first == std::string::npos ? String()
                                          : String(std::string_view(all).substr(first, last + 1 - first));
    }

    std::unique_ptr<XmlNode> attribute(int index) override { return at(node_.attributes, index); }
    std::unique_ptr<XmlNode> child(int index) override { return at(node_.children, index); }

private:
    static std::unique_ptr<XmlNode> at(const std::vector<TreeNode>& nodes, int index)
    {
        // Null past the end is what stops callers that count upwards until nothing comes back.
        if (index < 0 || static_cast<std::size_t>(index) >= nodes.size())
            return nullptr;
        return std::make_unique<TreeXmlNode>(nodes[static_cast<std::size_t>(index)]);
    }

    const TreeNode& node_;
};

// Builds the tree while expat parses; `open` is the chain of elements not yet closed.
class TreeBuilder {
public:
    explicit TreeBuilder(TreeNode& root) : root_(root) {}

    // expat takes plain function pointers, so the handlers are static and get the builder back
    // from the user data.
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*>(self)->start(name, attributes);
    }
    static void XMLCALL onEnd(void* self, const XML_Char* /*name*/)
    {
        auto* builder = static_cast<TreeBuilder*>(self);
        // Must come before the pop, or the pending text would go to the parent element.
        builder->flushText();
        builder->open_.pop_back();
    }
    static void XMLCALL onText(void* self, const XML_Char* text, int length)
    {
        // expat may deliver one run of text in several pieces, for instance around an entity such
        // as &amp;, so they are collected and become a single node at the next tag or comment.
        static_cast<TreeBuilder*>(self)->text_.append(text, static_cast<std::size_t>(length));
    }
    static void XMLCALL onComment(void* self, const XML_Char* text)
    {
        auto* builder = static_cast<TreeBuilder*>(self);
        builder->flushText();
        // Comments outside the document element have no parent here and are dropped.
        if (!builder->open_.empty())
            builder->open_.back()->children.push_back(TreeNode{"#comment", text, false, {}, {}});
    }

private:
    void start(const XML_Char* name, const XML_Char** attributes)
    {
        // Text before this tag belongs to the element still open, so it is stored first and keeps
        // its place among the children.
        flushText();
        TreeNode element{name, {}, true, {}, {}};
        // expat passes names and values alternately, with a null after the last pair.
        for (int i = 0; attributes[i]; i += 2)
            element.attributes.push_back(TreeNode{attributes[i], attributes[i + 1], false, {}, {}});
        if (open_.empty()) {
            root_ = std::move(element);
            open_.push_back(&root_);
        } else {
            open_.back()->children.push_back(std::move(element));
            // These pointers survive later insertions: a list of children grows only while its
            // owner is the innermost open element, when no pointer into that list is held.
            open_.push_back(&open_.back()->children.back());
        }
    }

    void flushText()
    {
        // Whitespace between tags is dropped, but text with other characters keeps its surrounding
        // whitespace. The buffer is cleared in either case.
        if (!open_.empty() && !isBlank(text_))
            open_.back()->children.push_back(TreeNode{"#text", text_, false, {}, {}});
        text_.clear();
    }

    TreeNode& root_;
    std::vector<TreeNode*> open_;
    std::string text_;
};

class ExpatBackend final : public XmlBackend {
public:
    bool loadText(const String& text) override
    {
        // The old tree goes before parsing starts, so a failed load leaves no document rather than
        // the previous one.
        root_ = TreeNode{};
        loaded_ = false;
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (!parser)
            return false;
        TreeBuilder builder(root_);
        XML_SetUserData(parser, &builder);
        XML_SetElementHandler(parser, TreeBuilder::onStart, TreeBuilder::onEnd);
        XML_SetCharacterDataHandler(parser, TreeBuilder::onText);
        XML_SetCommentHandler(parser, TreeBuilder::onComment);
        // XML_TRUE marks this as the last piece of input, so an element left unclosed is an error.
        loaded_ = XML_Parse(parser, text.c_str(), static_cast<int>(text.length()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        // Discards the part that was built before the error.
        if (!loaded_)
            root_ = TreeNode{};
        return loaded_;
    }

    std::unique_ptr<XmlNode> documentElement() override
    {
        // Before a successful load, root_ is only an empty node and must not pass for a document
        // element.
        if (!loaded_)
            return nullptr;
        return std::make_unique<TreeXmlNode>(root_);
    }

private:
    TreeNode root_;
    bool loaded_ = false;
};

} // namespace

std::unique_ptr<XmlBackend> openPlatformXmlBackend(unsigned /*flags*/)
{
    // expat neither validates nor fetches external entities, which is what the flags ask for.
    return std::make_unique<ExpatBackend>();
}

} // namespace nivo
