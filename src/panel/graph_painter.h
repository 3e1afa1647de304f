#pragma once
// GraphPainter: the element behavior that draws one graph element's 50-second history. One
// reference-counted object answers as the behavior factory, the behavior and the painter; the browser
// holds it while the behavior is attached. Windows only.
#include "panel/panel_document.h"

#include <windows.h>
#include <mshtml.h>

#include <atomic>

namespace nivo {

class TrafficModel;

class GraphPainter final : public IElementBehaviorFactory, public IElementBehavior, public IHTMLPainter {
public:
    // A new painter with one reference, owned by the caller.
    static GraphPainter* create(TrafficModel& model, const GraphTarget& target);

    // IUnknown (through the factory part)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IElementBehaviorFactory
    HRESULT STDMETHODCALLTYPE FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site,
                                           IElementBehavior** behavior) override;
    // IElementBehavior
    HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* site) override;
    HRESULT STDMETHODCALLTYPE Notify(LONG event, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE Detach() override;
    // IHTMLPainter
    HRESULT STDMETHODCALLTYPE Draw(RECT bounds, RECT update, LONG flags, HDC dc, LPVOID drawObject) override;
    HRESULT STDMETHODCALLTYPE OnResize(SIZE size) override;
    HRESULT STDMETHODCALLTYPE GetPainterInfo(HTML_PAINTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE HitTestPoint(POINT point, BOOL* hit, LONG* part) override;

    const GraphTarget& target() const { return target_; }

private:
    GraphPainter(TrafficModel& model, const GraphTarget& target) : model_(model), target_(target) {}
    ~GraphPainter() = default;
    GraphPainter(const GraphPainter&) = delete;
    GraphPainter& operator=(const GraphPainter&) = delete;

    std::atomic<ULONG> references_{1};
    TrafficModel& model_;
    GraphTarget target_;
};

} // namespace nivo
