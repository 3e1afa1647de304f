#include "panel/graph_painter.h"

#include "base/handles_win32.h"
#include "panel/graph_points.h"

#include <new>

namespace nivo {

namespace {

// Draws one series as a polyline with a solid 1-pixel pen, leaving the device context as it was.
void drawSeries(HDC dc, const std::array<GraphPoint, kGraphPoints>& points, std::uint32_t colour)
{
    POINT line[kGraphPoints];
    for (std::uint32_t k = 0; k < kGraphPoints; ++k)
        line[k] = {points[k].x, points[k].y};
    const GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, colour));
    if (!pen)
        return;
    HGDIOBJ previous = SelectObject(dc, pen.get());
    Polyline(dc, line, static_cast<int>(kGraphPoints));
    SelectObject(dc, previous);
}

} // namespace

GraphPainter* GraphPainter::create(TrafficModel& model, const GraphTarget& target)
{
    return new (std::nothrow) GraphPainter(model, target);
}

HRESULT GraphPainter::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IElementBehaviorFactory)))
        *object = static_cast<IElementBehaviorFactory*>(this);
    else if (IsEqualIID(iid, __uuidof(IElementBehavior)))
        *object = static_cast<IElementBehavior*>(this);
    else if (IsEqualIID(iid, __uuidof(IHTMLPainter)))
        *object = static_cast<IHTMLPainter*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG GraphPainter::AddRef()
{
    return ++references_;
}

ULONG GraphPainter::Release()
{
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT GraphPainter::FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** behavior)
{
    if (!behavior)
        return E_POINTER;
    *behavior = static_cast<IElementBehavior*>(this);
    AddRef();
    return S_OK;
}

HRESULT GraphPainter::Init(IElementBehaviorSite*)
{
    return S_OK;
}

HRESULT GraphPainter::Notify(LONG, VARIANT*)
{
    return S_OK;
}

HRESULT GraphPainter::Detach()
{
    return S_OK;
}

HRESULT GraphPainter::Draw(RECT bounds, RECT, LONG, HDC dc, LPVOID)
{
    // Success whatever happens: a graph that cannot be drawn is simply left empty.
    GraphLines lines;
    const GraphBounds area{bounds.left, bounds.top, bounds.right, bounds.bottom};
    if (!dc || !graphLinesOf(model_, target_, area, lines))
        return S_OK;
    if (lines.hasUp)
        drawSeries(dc, lines.up, kGraphUpColour);
    drawSeries(dc, lines.down, kGraphDownColour);
    return S_OK;
}

HRESULT GraphPainter::OnResize(SIZE)
{
    return S_OK;
}

HRESULT GraphPainter::GetPainterInfo(HTML_PAINTER_INFO* info)
{
    if (info) {
        info->lFlags = HTMLPAINTER_TRANSPARENT;           // the element's background shows through
        info->lZOrder = HTMLPAINT_ZORDER_REPLACE_CONTENT; // drawn instead of the element's content
    }
    return S_OK;
}

HRESULT GraphPainter::HitTestPoint(POINT, BOOL* hit, LONG* part)
{
    // Never asked for (the painter does not announce hit testing); answers "not hit".
    if (hit)
        *hit = FALSE;
    if (part)
        *part = 0;
    return S_OK;
}

} // namespace nivo
