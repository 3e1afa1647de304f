#pragma once
// BrowserHost: embeds the system's web browser control as an in-place active object filling the panel
// window, and is the control's whole environment (client and in-place site, frame, document-host UI
// handler, drop target, command target, event sink, window.external). It fixes how the control
// behaves in the panel: no context menu, no scroll bars, no 3-D borders, drops swallowed. Windows only.
#include "base/sync.h"

#include <windows.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>

namespace nivo {

class BrowserHost {
public:
    // window.external: a name lookup and an invoke for the ids the host does not use itself.
    using NameLookup = bool (*)(const wchar_t* name, DISPID& id);
    using Invoke = bool (*)(DISPID id, DISPPARAMS* arguments, void* user);

    enum class Stage { None, NavigateComplete, DocumentComplete };

    // Longest wait for a navigation stage. Without an HTML engine (Wine here) the control may start a
    // navigation that never completes; an unbounded wait would hang the program at start-up.
    static constexpr std::int64_t kNavigateTimeout = 5000;

    BrowserHost();
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    bool createBrowser(HWND window, NameLookup lookup, Invoke invoke, void* user);
    // The window.external callbacks alone (createBrowser sets them once the control runs).
    void bindExternal(NameLookup lookup, Invoke invoke, void* user)
    {
        lookup_ = lookup;
        invoke_ = invoke;
        user_ = user;
    }
    void closeBrowser();
    bool navigate(const wchar_t* url, Stage wait);
    // Ends the navigation wait now running, as failed (the program is exiting).
    void abandonWait();
    // Makes sure the control has a document: before its first navigation it has none, and one comes
    // from navigating to about:blank, which is waited for while the thread's messages are dispatched.
    bool prepareDocument();
    bool writeDocument(const char* html);
    // The element at `position` among those with `id`; none when absent.
    Microsoft::WRL::ComPtr<IDispatch> getElementDispatch(const char* id, std::uint32_t position);
    void setControlRect(int left, int top, int right, int bottom);

    bool hasBrowser() const { return browser_ != nullptr; }
    IWebBrowser2* browser() const { return browser_.Get(); }
    HWND window() const { return window_; }
    // The control's own window, and the document window inside it (the child of its child).
    HWND controlWindow() const;
    HWND documentWindow() const;

    // Reference count of the host's interfaces; it does not govern the host's life.
    ULONG addRef() { return InterlockedIncrement(&references_); }
    ULONG release() { return InterlockedDecrement(&references_); }
    HRESULT queryInterface(REFIID iid, void** object);

private:
    // The interface parts the control talks to; each forwards IUnknown to the host.
    struct Parts;
    class ClientSitePart;
    class InPlaceSitePart;
    class FramePart;
    class ControlSitePart;
    class AmbientDispatchPart;
    class ServiceProviderPart;
    class AdviseSinkPart;
    class CommandTargetPart;
    class UiHandlerPart;
    class DropTargetPart;
    class ExternalDispatchPart;

    bool activate();
    bool connectEvents();
    void onEvent(DISPID id, DISPPARAMS* arguments);
    Microsoft::WRL::ComPtr<IHTMLDocument2> document();
    RECT clientRect() const;
    void resizeControl(const RECT& area);
    HRESULT saveObject();
    HRESULT directDraw(void** object);

    LONG references_ = 1;
    HWND window_ = nullptr;
    HMENU menu_ = nullptr; // the window's own menu, which the window destroys
    RECT controlRect_{0, 0, 0, 0};
    bool visible_ = false;

    Microsoft::WRL::ComPtr<IOleObject> oleObject_;
    Microsoft::WRL::ComPtr<IOleInPlaceObject> inPlaceObject_;
    Microsoft::WRL::ComPtr<IOleInPlaceActiveObject> activeObject_;
    Microsoft::WRL::ComPtr<IWebBrowser2> browser_;
    Microsoft::WRL::ComPtr<IUnknown> directDraw_;
    Microsoft::WRL::ComPtr<IConnectionPoint> eventPoint_;
    DWORD eventCookie_ = 0;

    Event completion_;
    Stage awaited_ = Stage::None;
    bool abandoned_ = false;
    NameLookup lookup_ = nullptr;
    Invoke invoke_ = nullptr;
    void* user_ = nullptr;

    std::unique_ptr<Parts> parts_;
};

} // namespace nivo
