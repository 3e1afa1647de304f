/*
 * Wraps one element of the browser control's page at a time, so that the panel can set text,
 * title, class, cursor, image and graph without touching COM itself. BrowserDocument::element gets
 * the dispatch pointer from the host and hands it to a BrowserElement, which asks it for the
 * interface that each kind of change needs. A setter that fails reports nothing and the caller
 * goes on. Graphs are attached as behaviors, and the cookie addBehavior returns is what
 * removeBehavior takes later.
 */
#include "panel/browser_document.h"

#include "base/handles_win32.h"
#include "panel/graph_painter.h"

#include <string_view>

using Microsoft::WRL::ComPtr;

namespace nivo {

namespace {

// A BSTR of narrow text for one call; a null text is empty.
Bstr bstr(const char* text)
{
    // A string_view must not be built from a null pointer, so null is replaced first.
    return Bstr(std::string_view(text ? text : ""));
}

// Holds references of its own on the element; the model is only borrowed and must outlive the
// wrapper.
class BrowserElement : public PanelElement {
public:
    BrowserElement(ComPtr<IDispatch> element, TrafficModel& model)
        : dispatch_(std::move(element)), model_(model)
    {
        // Not checked here: without IHTMLElement the pointer stays null, and the methods that use
        // it test for that.
        dispatch_.As(&element_);
    }

    void setText(const char* text) override
    {
        // innerText: shown as plain text, never parsed as markup.
        if (element_)
            element_->put_innerText(bstr(text).get());
    }
    void setTitle(const char* text) override
    {
        if (element_)
            element_->put_title(bstr(text).get());
    }
    void setClassName(const char* text) override
    {
        if (element_)
            element_->put_className(bstr(text).get());
    }
    String className() override
    {
        Bstr value;
        if (element_ && SUCCEEDED(element_->get_className(value.out())))
            return value.narrow();
        return String();
    }
    void setCursor(const char* cursor) override
    {
        // The cursor belongs to the element's inline style, fetched anew for each call.
        ComPtr<IHTMLStyle> style;
        if (element_ && SUCCEEDED(element_->get_style(&style)) && style)
            style->put_cursor(bstr(cursor).get());
    }
    void setImageSource(const char* url) override
    {
        // An element that is not an image fails this query and is left alone.
        ComPtr<IHTMLImgElement> image;
        if (SUCCEEDED(dispatch_.As(&image)))
            image->put_src(bstr(url).get());
    }
    bool renderedSize(std::int32_t& width, std::int32_t& height) override
    {
        // Read into locals, so the caller's values change only when both reads succeed.
        LONG w = 0;
        LONG h = 0;
        if (!element_ || FAILED(element_->get_offsetWidth(&w)) || FAILED(element_->get_offsetHeight(&h)))
            return false;
        width = w;
        height = h;
        return true;
    }
    std::uint32_t addBehavior(const GraphTarget& target) override
    {
        // Each failure below returns 0, so callers can take 0 as "no behavior".
        ComPtr<IHTMLElement2> element;
        if (FAILED(dispatch_.As(&element)))
            return 0;
        GraphPainter* painter = GraphPainter::create(model_, target);
        if (!painter)
            return 0;
        // The variant borrows the reference that create returned and is not cleared; the Release
        // below gives it back.
        VARIANT factory;
        VariantInit(&factory);
        factory.vt = VT_UNKNOWN;
        factory.punkVal = static_cast<IElementBehaviorFactory*>(painter);
        LONG cookie = 0;
        if (FAILED(element->addBehavior(nullptr, &factory, &cookie)))
            cookie = 0;
        // The element keeps its own reference when the behavior was added; otherwise this deletes it.
        painter->Release();
        return static_cast<std::uint32_t>(cookie);
    }
    void removeBehavior(std::uint32_t cookie) override
    {
        ComPtr<IHTMLElement2> element;
        VARIANT_BOOL removed = VARIANT_FALSE;
        if (SUCCEEDED(dispatch_.As(&element)))
            element->removeBehavior(static_cast<LONG>(cookie), &removed);
    }

private:
    ComPtr<IDispatch> dispatch_;
    ComPtr<IHTMLElement> element_;
    TrafficModel& model_;
};

} // namespace

std::unique_ptr<PanelElement> BrowserDocument::element(const char* id, std::uint32_t position)
{
    // The caller gets null for an absent element and must test for it.
    ComPtr<IDispatch> found = host_.getElementDispatch(id, position);
    if (!found)
        return nullptr;
    return std::make_unique<BrowserElement>(std::move(found), model_);
}

} // namespace nivo
