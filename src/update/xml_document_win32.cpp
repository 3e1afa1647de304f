// The Windows backends: the system's XML DOM (MSXML), or the older XML object model where no DOM
// can be created. Both are reached through COM, which each backend initialises on its thread.
#include "update/xml_document.h"

#include "base/code_page.h"
#include "base/handles_win32.h"

#include <msxml2.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <cstring>

namespace nivo {

namespace {

using Microsoft::WRL::ComPtr;

// The older object model's identities; the toolchain's import libraries do not carry them.
constexpr CLSID kClsidXmlDocument = {
    0xCFC399AF, 0xD876, 0x11D0, {0x9C, 0x10, 0x00, 0xC0, 0x4F, 0xC9, 0x9C, 0x8E}};
constexpr IID kIidXmlDocument = {
    0xF52E2B61, 0x18A1, 0x11D1, {0xB1, 0x05, 0x00, 0x80, 0x5F, 0x49, 0x91, 0x6B}};
// IXMLDOMDocument2, which carries setProperty.
constexpr IID kIidXmlDomDocument2 = {
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidXmlElement = {0x3F7F31AC, 0xE15F, 0x11D0, {0x9C, 0x25, 0x00, 0xC0, 0x4F, 0xC9, 0x9C, 0x8E}};
constexpr IID kIidXmlElement2 = {
    0x2B8DE2FF, 0x8D2D, 0x11D1, {0xB2, 0xFC, 0x00, 0xC0, 0x4F, 0xD9, 0x15, 0xA9}};
constexpr IID kIidXmlAttribute = {
    0xD4D4A0FC, 0x3B73, 0x11D1, {0xB2, 0xB4, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0x96}};

// A stream over a copy of `bytes`; the memory goes with the stream.
ComPtr<IStream> streamOver(const void* bytes, std::size_t count)
{
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, count ? count : 1);
    if (!block)
        return nullptr;
    std::memcpy(reinterpret_cast<void*>(block), bytes, count);
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return nullptr;
    }
    ULARGE_INTEGER size{};
    size.QuadPart = count;
    stream->SetSize(size);
    return stream;
}

// ---- The DOM backend ----

class DomNode final : public XmlNode {
public:
    explicit DomNode(ComPtr<IXMLDOMNode> node) : node_(std::move(node)) {}

    String name() override
    {
        Bstr name;
        return SUCCEEDED(node_->get_nodeName(name.out())) ? name.narrow() : String();
    }

    String text() override
    {
        Bstr text;
        return SUCCEEDED(node_->get_text(text.out())) ? text.narrow() : String();
    }

    std::unique_ptr<XmlNode> attribute(int index) override
    {
        if (!attributes_ && FAILED(node_->get_attributes(&attributes_)))
            return nullptr;
        ComPtr<IXMLDOMNode> item;
        if (!attributes_ || attributes_->get_item(index, &item) != S_OK || !item)
            return nullptr;
        return std::make_unique<DomNode>(std::move(item));
    }

    std::unique_ptr<XmlNode> child(int index) override
    {
        if (!children_ && FAILED(node_->get_childNodes(&children_)))
            return nullptr;
        ComPtr<IXMLDOMNode> item;
        if (!children_ || children_->get_item(index, &item) != S_OK || !item)
            return nullptr;
        return std::make_unique<DomNode>(std::move(item));
    }

private:
    ComPtr<IXMLDOMNode> node_;
    ComPtr<IXMLDOMNamedNodeMap> attributes_; // none for nodes other than elements
    ComPtr<IXMLDOMNodeList> children_;
};

class DomBackend final : public XmlBackend {
public:
    // The first DOM document class that exists, set up as `flags` ask.
    int create(unsigned flags)
    {
        static const wchar_t* const kProgramIds[] = {L"Msxml2.DOMDocument.6.0", L"Msxml2.DOMDocument.4.0",
                                                     L"Msxml.DOMDocument"};
        for (const wchar_t* programId : kProgramIds) {
            CLSID id{};
            if (SUCCEEDED(CLSIDFromProgID(programId, &id)) &&
                SUCCEEDED(
                    CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, &document_)))
                break;
        }
        if (!document_)
            return 0;
        document_->put_async(VARIANT_FALSE);
        if (flags & XmlDocument::kNoExternalReferences)
            document_->put_resolveExternals(VARIANT_FALSE);
        if (flags & XmlDocument::kNoValidation)
            document_->put_validateOnParse(VARIANT_FALSE);
        prohibitDocumentTypes();
        return 1;
    }

    // A document type declaration brings entities that expand without limit; the replies never need
    // one. MSXML 6 refuses them by default, MSXML 3 only when asked, MSXML 4 cannot be asked (the
    // property is then refused, and left).
    void prohibitDocumentTypes()
    {
        ComPtr<IXMLDOMDocument2> document;
        if (FAILED(document_->QueryInterface(kIidXmlDomDocument2,
                                             reinterpret_cast<void**>(document.GetAddressOf()))))
            return;
        VARIANT on;
        VariantInit(&on);
        on.vt = VT_BOOL;
        on.boolVal = VARIANT_TRUE;
        const Bstr name(L"ProhibitDTD");
        document->setProperty(name.get(), on);
    }

    // First as UTF-16 from a stream, then as the narrow bytes. A text that declares its encoding goes
    // straight to the bytes: a UTF-16 stream cannot honour the declaration (MSXML rejects such a
    // stream, other implementations read on and would mistake UTF-8 bytes for ANSI text).
    bool loadText(const String& text) override
    {
        if (!declaresEncoding(text) && loadUtf16(text))
            return true;
        return loadBytes(text) != 0;
    }

    std::unique_ptr<XmlNode> documentElement() override
    {
        ComPtr<IXMLDOMElement> element;
        if (document_->get_documentElement(&element) != S_OK || !element)
            return nullptr;
        return std::make_unique<DomNode>(std::move(element));
    }

private:
    int loadUtf16(const String& text)
    {
        // With a byte-order mark every parser knows the stream for UTF-16.
        std::u16string wide(1, u'\xFEFF');
        wide += narrowToUtf16(text.view());
        const ComPtr<IStream> stream = streamOver(wide.data(), wide.size() * sizeof(char16_t));
        if (!stream)
            return 0;
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_UNKNOWN;
        source.punkVal = stream.Get(); // borrowed for the call
        return load(source);
    }

    int loadBytes(const String& text)
    {
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.length()));
        if (!bytes)
            return 0;
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(bytes, &data))) {
            std::memcpy(data, text.c_str(), text.length());
            SafeArrayUnaccessData(bytes);
        }
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_ARRAY | VT_UI1;
        source.parray = bytes;
        const int loaded = load(source);
        SafeArrayDestroy(bytes);
        return loaded;
    }

    int load(const VARIANT& source)
    {
        VARIANT_BOOL done = VARIANT_FALSE;
        return SUCCEEDED(document_->load(source, &done)) && done == VARIANT_TRUE ? 1 : 0;
    }

    // First in, last out: COM outlives the document. A thread already multithreaded stays so and
    // serves the document as it is.
    ComApartment apartment_{ComThreading::SingleThreaded};
    ComPtr<IXMLDOMDocument> document_;
};

// ---- The older object model ----

class LegacyNode final : public XmlNode {
public:
    explicit LegacyNode(ComPtr<IXMLElement> element) : element_(std::move(element)) {}
    explicit LegacyNode(ComPtr<IXMLAttribute> attribute) : attribute_(std::move(attribute)) {}

    String name() override
    {
        Bstr name;
        if (attribute_)
            return SUCCEEDED(attribute_->get_name(name.out())) ? name.narrow() : String();
        LONG type = XMLELEMTYPE_ELEMENT;
        element_->get_type(&type);
        if (type == XMLELEMTYPE_TEXT)
            return String("#text");
        if (type == XMLELEMTYPE_COMMENT)
            return String("#comment");
        return SUCCEEDED(element_->get_tagName(name.out())) ? name.narrow() : String();
    }

    String text() override
    {
        Bstr text;
        const HRESULT result =
            attribute_ ? attribute_->get_value(text.out()) : element_->get_text(text.out());
        return SUCCEEDED(result) ? text.narrow() : String();
    }

    // Attributes are listed only by the second element interface (which Wine's elements lack).
    std::unique_ptr<XmlNode> attribute(int index) override
    {
        ComPtr<IXMLElement2> element;
        ComPtr<IXMLElementCollection> attributes;
        if (!element_ || FAILED(element_->QueryInterface(kIidXmlElement2, &element)) ||
            FAILED(element->get_attributes(&attributes)) || !attributes)
            return nullptr;
        ComPtr<IXMLAttribute> item;
        if (!itemOf(attributes.Get(), index, kIidXmlAttribute, item.GetAddressOf()))
            return nullptr;
        return std::make_unique<LegacyNode>(std::move(item));
    }

    std::unique_ptr<XmlNode> child(int index) override
    {
        ComPtr<IXMLElementCollection> children;
        if (!element_ || FAILED(element_->get_children(&children)) || !children)
            return nullptr;
        ComPtr<IXMLElement> item;
        if (!itemOf(children.Get(), index, kIidXmlElement, item.GetAddressOf()))
            return nullptr;
        return std::make_unique<LegacyNode>(std::move(item));
    }

private:
    template <typename Interface>
    static bool itemOf(IXMLElementCollection* collection, int index, const IID& id, Interface** item)
    {
        VARIANT position;
        VariantInit(&position);
        position.vt = VT_I4;
        position.lVal = index;
        VARIANT unused;
        VariantInit(&unused);
        ComPtr<IDispatch> dispatch;
        if (collection->item(position, unused, &dispatch) != S_OK || !dispatch)
            return false;
        return SUCCEEDED(dispatch->QueryInterface(id, reinterpret_cast<void**>(item))) && *item;
    }

    ComPtr<IXMLElement> element_;
    ComPtr<IXMLAttribute> attribute_;
};

class LegacyBackend final : public XmlBackend {
public:
    int create()
    {
        return SUCCEEDED(CoCreateInstance(kClsidXmlDocument, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDocument,
                                          reinterpret_cast<void**>(document_.GetAddressOf())))
                   ? 1
                   : 0;
    }

    // As the DOM backend: UTF-16 unless the text declares its encoding, else the narrow bytes.
    bool loadText(const String& text) override
    {
        if (!declaresEncoding(text)) {
            std::u16string wide(1, u'\xFEFF');
            wide += narrowToUtf16(text.view());
            if (load(wide.data(), wide.size() * sizeof(char16_t)))
                return true;
        }
        return load(text.c_str(), text.length()) != 0;
    }

    std::unique_ptr<XmlNode> documentElement() override
    {
        ComPtr<IXMLElement> root;
        if (document_->get_root(&root) != S_OK || !root)
            return nullptr;
        return std::make_unique<LegacyNode>(std::move(root));
    }

private:
    int load(const void* bytes, std::size_t count)
    {
        ComPtr<IPersistStreamInit> persist;
        if (FAILED(document_.As(&persist)))
            return 0;
        const ComPtr<IStream> stream = streamOver(bytes, count);
        return stream && SUCCEEDED(persist->Load(stream.Get())) ? 1 : 0;
    }

    ComApartment apartment_{ComThreading::SingleThreaded};
    ComPtr<IXMLDocument> document_;
};

} // namespace

std::unique_ptr<XmlBackend> openLegacyXmlBackend()
{
    auto legacy = std::make_unique<LegacyBackend>();
    return legacy->create() ? std::move(legacy) : nullptr;
}

std::unique_ptr<XmlBackend> openPlatformXmlBackend(unsigned flags)
{
    auto dom = std::make_unique<DomBackend>();
    if (dom->create(flags))
        return dom;
    dom.reset();
    return openLegacyXmlBackend();
}

} // namespace nivo
