/*
 * Runs the web browser control inside a window of the program and answers the interfaces the
 * control asks of its container. createBrowser makes the object, activate gives it a site and puts
 * it in place, connectEvents subscribes to its events, and closeBrowser takes this apart again.
 * The parts are thin COM faces of one BrowserHost, sharing its state and reference count. navigate
 * and onEvent meet in awaited_ and completion_: the first waits while messages are dispatched, the
 * second signals that the stage was reached. Pages are written and elements found through the
 * control's current document.
 */
#include "panel/browser_host.h"

#include "base/code_page.h"
#include "base/handles_win32.h"

#include <exdispid.h>
#include <shellapi.h>

#include <string>

using Microsoft::WRL::ComPtr;

namespace nivo {

namespace {

// The web browser control's class.
constexpr CLSID kWebBrowserClass = {
    0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
// The DirectDraw service the control may ask its site for, the object that provides it, and the
// interface it is answered with whatever was asked.
constexpr GUID kDirectDrawService = {
    0x618F8AD4, 0x8B7A, 0x11D0, {0x8F, 0xCC, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
constexpr CLSID kDirectDrawClass = {
    0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};
constexpr IID kDirectDrawInterface = {
    0x9C59509A, 0x39BD, 0x11D1, {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};

constexpr UINT kStatusTextMessage = WM_USER + 1;
// Without the terminating zero: a longer text is cut to 259 bytes, so the window sees at most 260
// bytes with the zero.
constexpr std::size_t kStatusTextBytes = 259;
constexpr DWORD kContextMenuControl = 2; // CONTEXT_MENU_CONTROL: a form control shows its own menu

// Event ids the host neither uses nor passes to window.external.
constexpr DISPID kIgnoredEvents[] = {102, 104, 105, 106, 108, 112, 113, 250,
                                     253, 254, 269, 270, 271, 272, 273};

// Copies UTF-16 units one for one into wchar_t, which holds because wchar_t is 16 bits wide on
// Windows.
std::wstring wide(std::string_view narrow)
{
    const std::u16string text = narrowToUtf16(narrow);
    return std::wstring(text.begin(), text.end());
}

} // namespace

// An interface part of the host: IUnknown goes to the host, so every part is the same COM object.
template <typename Interface> class HostPart : public Interface {
public:
    explicit HostPart(BrowserHost& host) : host_(host) {}
    virtual ~HostPart() = default;
    HostPart(const HostPart&) = delete;
    HostPart& operator=(const HostPart&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return host_.queryInterface(iid, object);
    }
    // The parts are members of Parts and go away with the host, so a count that reaches zero
    // deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return host_.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return host_.release(); }

protected:
    // IOleWindow::GetWindow of every part that is one: the host's window.
    HRESULT hostWindow(HWND* window) const
    {
        if (!window)
            return E_POINTER;
        *window = host_.window();
        return S_OK;
    }

    BrowserHost& host_;
};

// A dispatch object that gives no type information; neither of the host's describes itself.
template <typename Base> class WithoutTypeInfo : public Base {
public:
    using Base::Base;

    // The output is cleared even though the call is refused, so a caller that ignores the result
    // reads zero.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
};

namespace {

// Stores a part in a COM output slot and counts the reference the caller must release. The plain
// conversion to void is right only because each part has a single line of base classes that starts
// at its interface; a part with a second interface base would need a cast to the wanted one.
template <typename Part> HRESULT handOut(Part& part, void** object)
{
    *object = &part;
    part.AddRef();
    return S_OK;
}

} // namespace

// The part that stands for the identity of the whole site, since queryInterface answers IUnknown
// with it.
class BrowserHost::ClientSitePart : public HostPart<IOleClientSite> {
public:
    using HostPart::HostPart;
    HRESULT STDMETHODCALLTYPE SaveObject() override { return host_.saveObject(); }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        if (moniker)
            *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        if (container)
            *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL show) override
    {
        host_.visible_ = show != FALSE;
        // The null rectangle means the whole client area, and TRUE has the background erased as
        // well.
        InvalidateRect(host_.window_, nullptr, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// One object answers for IOleWindow and the three in-place site interfaces, because each of them
// extends the one before.
class BrowserHost::InPlaceSitePart : public HostPart<IOleInPlaceSiteWindowless> {
public:
    using HostPart::HostPart;
    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override { return hostWindow(window); }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip,
                                               LPOLEINPLACEFRAMEINFO info) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    // A rectangle the control asks for is accepted but not applied; its size changes through
    // setControlRect and resizeControl.
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
    // IOleInPlaceSiteEx
    HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(WINBOOL* noRedraw, DWORD) override
    {
        if (noRedraw)
            *noRedraw = FALSE; // the control redraws itself
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestUIActivate() override { return S_OK; }
    // IOleInPlaceSiteWindowless: the control runs in its own window, so none of this is offered.
    HRESULT STDMETHODCALLTYPE CanWindowlessActivate() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetCapture() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetCapture(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFocus() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetFocus(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDC(LPCRECT, DWORD, HDC* dc) override
    {
        if (dc)
            *dc = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override
    {
        return E_NOTIMPL;
    }
};

// Also serves as the IOleInPlaceUIWindow, which the frame interface extends.
class BrowserHost::FramePart : public HostPart<IOleInPlaceFrame> {
public:
    using HostPart::HostPart;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override { return hostWindow(window); }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) override
    {
        if (!border)
            return E_POINTER;
        *border = host_.clientRect();
        return S_OK;
    }
    // Any request is granted, because SetBorderSpace then shrinks the control to make the room.
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    // Takes the border widths off the client area and gives the control what is left. With a
    // client area of 400 by 300 and widths of 20 at the top and 10 at the bottom, the control gets
    // 0, 20 to 400, 290. Null widths give it the whole client area.
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override
    {
        RECT area = host_.clientRect();
        if (widths) {
            area.left += widths->left;
            area.top += widths->top;
            area.right -= widths->right;
            area.bottom -= widths->bottom;
        }
        host_.resizeControl(area);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    // A null shared menu means the control gives the menu bar back, so the window's own menu,
    // remembered by createBrowser, is put up again. The descriptor lets OLE route menu messages
    // between the frame and the active object.
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObjectWindow) override
    {
        ::SetMenu(host_.window_, shared ? shared : host_.menu_);
        return OleSetMenuDescriptor(descriptor, host_.window_, activeObjectWindow, this,
                                    host_.activeObject_.Get());
    }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU shared) override
    {
        // Removes position 0 each time, as the remaining items move down after each removal.
        // RemoveMenu detaches a submenu without destroying it, so its owner can still use it.
        while (shared && GetMenuItemCount(shared) > 0)
            RemoveMenu(shared, 0, MF_BYPOSITION);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) override
    {
        // Passed on to the window, which ignores it.
        std::string narrow;
        if (text)
            narrow = utf16ToNarrow(reinterpret_cast<const char16_t*>(text));
        if (narrow.size() > kStatusTextBytes)
            narrow.resize(kStatusTextBytes);
        // SendMessage returns only after the window procedure has run, so the pointer into the
        // local string stays valid for the receiver.
        SendMessageA(host_.window_, kStatusTextMessage, 0, reinterpret_cast<LPARAM>(narrow.c_str()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_OK; } // every key handled
};

class BrowserHost::AmbientDispatchPart : public WithoutTypeInfo<HostPart<IDispatch>> {
public:
    using WithoutTypeInfo::WithoutTypeInfo;
    // No ambient property is answered, so the control runs with its defaults.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override
    {
        // Each id asked for is marked unknown, in keeping with the failure code; a null array
        // skips the loop.
        for (UINT i = 0; ids && i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

class BrowserHost::ControlSitePart : public HostPart<IOleControlSite> {
public:
    using HostPart::HostPart;
    HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockInPlaceActive(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** dispatch) override;
    HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    // S_FALSE says the site did not use the key, so the control goes on to handle it.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFocus(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }
};

class BrowserHost::ServiceProviderPart : public HostPart<IServiceProvider> {
public:
    using HostPart::HostPart;
    // The output is cleared before the service is compared, so a refused service leaves the caller
    // with null rather than an old pointer.
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(service, kDirectDrawService))
            return E_NOINTERFACE;
        return host_.directDraw(object);
    }
};

// Lets a query for this interface succeed; none of the notifications changes the host's state.
class BrowserHost::AdviseSinkPart : public HostPart<IAdviseSink> {
public:
    using HostPart::HostPart;
    void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override {}
    void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
    void STDMETHODCALLTYPE OnSave() override {}
    void STDMETHODCALLTYPE OnClose() override {}
};

// Answers that no command group is known and no command supported, so commands sent to the site
// have no effect on the host.
class BrowserHost::CommandTargetPart : public HostPart<IOleCommandTarget> {
public:
    using HostPart::HostPart;
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override
    {
        return OLECMDERR_E_UNKNOWNGROUP;
    }
    // Script-error reports too: the control handles them its own way.
    HRESULT STDMETHODCALLTYPE Exec(const GUID*, DWORD, DWORD, VARIANT*, VARIANT*) override
    {
        return OLECMDERR_E_NOTSUPPORTED;
    }
};

class BrowserHost::DropTargetPart : public HostPart<IDropTarget> {
public:
    using HostPart::HostPart;
    // Drops never reach the control, so a dropped file or link never replaces the panel page.
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        // Set before the data is examined, so the effect is the same on each way out of this
        // method, including the refusal of a link.
        if (effect)
            *effect = DROPEFFECT_COPY;
        if (!data)
            return S_OK;
        FORMATETC files = format(CF_HDROP);
        // Compared with S_OK and not with SUCCEEDED, since another success code such as S_FALSE
        // does not say that the format is there.
        if (data->QueryGetData(&files) == S_OK)
            return S_OK;
        // Registering the same name again gives the same number, or 0 on failure. Registered
        // formats lie between 0xC000 and 0xFFFF, so the cast to the 16-bit CLIPFORMAT loses
        // nothing.
        const UINT urlFormat = RegisterClipboardFormatA("UniformResourceLocator");
        FORMATETC url = format(static_cast<CLIPFORMAT>(urlFormat));
        if (urlFormat == 0 || data->QueryGetData(&url) != S_OK)
            return S_OK;
        // GetData passes ownership of the medium to the caller, so it has to be released although
        // its content is not used.
        STGMEDIUM medium{};
        if (data->GetData(&url, &medium) == S_OK)
            ReleaseStgMedium(&medium); // read, and refused
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        if (effect)
            *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD*) override
    {
        if (!data)
            return E_INVALIDARG;
        FORMATETC files = format(CF_HDROP);
        // This answer is also the result of the drop: S_OK when files were offered, otherwise the
        // code the source gave, whether or not the data could be fetched.
        const HRESULT offered = data->QueryGetData(&files);
        STGMEDIUM medium{};
        if (offered == S_OK && data->GetData(&files, &medium) == S_OK)
            ReleaseStgMedium(&medium); // the panel does nothing with the files
        return offered;
    }

private:
    // Asks for the full content, which the index -1 stands for, in global memory and for no
    // particular device.
    static FORMATETC format(CLIPFORMAT clipboardFormat)
    {
        return FORMATETC{clipboardFormat, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    }
};

// window.external and the sink of the control's events: one dispatch object for both roles. The
// site's own IDispatch is the ambient one, so this is an object of its own identity; it shares the
// host's reference count.
class BrowserHost::ExternalDispatchPart : public WithoutTypeInfo<IDispatch> {
public:
    explicit ExternalDispatchPart(BrowserHost& host) : host_(host) {}
    virtual ~ExternalDispatchPart() = default;
    ExternalDispatchPart(const ExternalDispatchPart&) = delete;
    ExternalDispatchPart& operator=(const ExternalDispatchPart&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // The events interface is a dispatch interface without methods of its own in the table, so
        // the plain IDispatch pointer serves for it too. Other ids are refused here and not passed
        // to the host's queryInterface, which would lead to a different object.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, DIID_DWebBrowserEvents2))
            return handOut(*this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return host_.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return host_.release(); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // Only the first name (the method) is looked up.
        if (!names || !ids || count == 0 || !names[0] || !host_.lookup_ || !host_.lookup_(names[0], ids[0]))
            return E_NOTIMPL;
        return S_OK;
    }
    // Events of the control and script calls on window.external both arrive here and are told
    // apart by their id alone. The ids that the name lookup gives out must therefore differ from
    // the event ids: a method numbered 105 would be dropped as an ignored event. The result
    // variant is never filled, so a script gets no return value.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* arguments, VARIANT*,
                                     EXCEPINFO*, UINT*) override
    {
        host_.onEvent(id, arguments);
        return S_OK;
    }

private:
    BrowserHost& host_;
};

class BrowserHost::UiHandlerPart : public HostPart<IDocHostUIHandler> {
public:
    using HostPart::HostPart;
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD kind, POINT*, IUnknown*, IDispatch*) override
    {
        return kind == kContextMenuControl ? E_NOTIMPL : S_OK; // S_OK: shown by us, that is: nothing
    }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override
    {
        if (!info)
            return E_POINTER;
        info->cbSize = sizeof(DOCHOSTUIINFO);
        // DIALOG keeps the text of the page from being selected, SCROLL_NO removes the scroll
        // bars, the two NO3D flags remove the inner and outer borders, and THEME draws form
        // controls in the system's visual style.
        info->dwFlags = DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO |
                        DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE | DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_NOPICS |
                        DOCHOSTUIFLAG_NO3DOUTERBORDER;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return E_NOTIMPL; }
    // No registry path is given, so the control reads its settings from the usual place.
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override
    {
        if (key)
            *key = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override;
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** dispatch) override;
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override
    {
        if (translated)
            *translated = nullptr;
        // S_FALSE says the address was not changed, so the navigation goes on with the original
        // one.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** filtered) override
    {
        if (filtered)
            *filtered = nullptr;
        return E_NOTIMPL;
    }
};

// Holds one of each part, made and destroyed together with the host. The methods that hand out a
// sibling part are defined after this struct, because they need its complete type.
struct BrowserHost::Parts {
    explicit Parts(BrowserHost& host)
        : clientSite(host), inPlaceSite(host), frame(host), controlSite(host), ambient(host), services(host),
          adviseSink(host), commandTarget(host), uiHandler(host), dropTarget(host), external(host)
    {
    }
    ClientSitePart clientSite;
    InPlaceSitePart inPlaceSite;
    FramePart frame;
    ControlSitePart controlSite;
    AmbientDispatchPart ambient;
    ServiceProviderPart services;
    AdviseSinkPart adviseSink;
    CommandTargetPart commandTarget;
    UiHandlerPart uiHandler;
    DropTargetPart dropTarget;
    ExternalDispatchPart external;
};

// Tells the control where it sits. The frame is handed out with a reference the control must
// release, and the null document window means that frame and document share one window. Position
// and clip are both the full client area, so this call leaves nothing cut off.
HRESULT BrowserHost::InPlaceSitePart::GetWindowContext(IOleInPlaceFrame** frame,
                                                       IOleInPlaceUIWindow** document, LPRECT position,
                                                       LPRECT clip, LPOLEINPLACEFRAMEINFO info)
{
    if (!frame || !document || !position || !clip || !info)
        return E_POINTER;
    handOut(host_.parts_->frame, reinterpret_cast<void**>(frame));
    *document = nullptr;
    *position = host_.clientRect();
    *clip = *position;
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = host_.window_;
    // No accelerator table and a count of zero: the frame has no shortcut keys for the control to
    // look out for.
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

HRESULT BrowserHost::ControlSitePart::GetExtendedControl(IDispatch** dispatch)
{
    if (!dispatch)
        return E_POINTER;
    return handOut(host_.parts_->ambient, reinterpret_cast<void**>(dispatch));
}

// The target the control proposes is passed over and the host's own returned in its place, which
// is how drags over the page reach DropTargetPart.
HRESULT BrowserHost::UiHandlerPart::GetDropTarget(IDropTarget*, IDropTarget** target)
{
    if (!target)
        return E_POINTER;
    return handOut(host_.parts_->dropTarget, reinterpret_cast<void**>(target));
}

// The same object that connectEvents registers as the event sink.
HRESULT BrowserHost::UiHandlerPart::GetExternal(IDispatch** dispatch)
{
    if (!dispatch)
        return E_POINTER;
    return handOut(host_.parts_->external, reinterpret_cast<void**>(dispatch));
}

// The parts receive the host while it is still being built, so their constructors may only store
// the reference and must not call it.
BrowserHost::BrowserHost() : parts_(std::make_unique<Parts>(*this))
{
    completion_.create(true, false);
}

BrowserHost::~BrowserHost()
{
    // Has to happen here, while the parts still exist: during shutdown the control calls back into
    // its site and releases the interfaces it holds. The members are destroyed only after this
    // body has ended.
    closeBrowser();
}

// Maps each interface to the one part that implements it. Whichever part is asked, IUnknown gives
// the client site, which is how COM recognizes the parts as one object. A new interface needs both
// a part and a line here, and the part has to derive from each interface it is handed out as.
HRESULT BrowserHost::queryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    Parts& p = *parts_;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
        return handOut(p.clientSite, object);
    // The frame is an IOleWindow as well, but the site answers for it; both report the same
    // window.
    if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite) ||
        IsEqualIID(iid, IID_IOleInPlaceSiteEx) || IsEqualIID(iid, IID_IOleInPlaceSiteWindowless))
        return handOut(p.inPlaceSite, object);
    if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame))
        return handOut(p.frame, object);
    if (IsEqualIID(iid, IID_IOleControlSite))
        return handOut(p.controlSite, object);
    // The ambient object, not window.external, which is reached through GetExternal alone.
    if (IsEqualIID(iid, IID_IDispatch))
        return handOut(p.ambient, object);
    if (IsEqualIID(iid, IID_IServiceProvider))
        return handOut(p.services, object);
    if (IsEqualIID(iid, IID_IAdviseSink))
        return handOut(p.adviseSink, object);
    if (IsEqualIID(iid, IID_IOleCommandTarget))
        return handOut(p.commandTarget, object);
    if (IsEqualIID(iid, IID_IDocHostUIHandler))
        return handOut(p.uiHandler, object);
    if (IsEqualIID(iid, IID_IDropTarget))
        return handOut(p.dropTarget, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

// On failure the control made so far is closed and false returned, so hasBrowser is then false.
// The calling thread must have OLE initialized and must dispatch messages, since the control lives
// in a window of that thread.
bool BrowserHost::createBrowser(HWND window, NameLookup lookup, Invoke invoke, void* user)
{
    // A second call replaces the running control, and its events are disconnected before the new
    // one is made.
    closeBrowser();
    window_ = window;
    menu_ = GetMenu(window);
    if (FAILED(CoCreateInstance(kWebBrowserClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IOleObject, reinterpret_cast<void**>(oleObject_.GetAddressOf()))))
        return false;
    // browser_ is asked for only after activation has worked, so hasBrowser stays false while the
    // control is still being put in place.
    if (!activate() || FAILED(oleObject_.As(&browser_))) {
        closeBrowser();
        return false;
    }
    // Comes before the events are connected, so the first event already finds its callback, and
    // after closeBrowser, which clears the callbacks.
    bindExternal(lookup, invoke, user);
    if (!connectEvents()) {
        closeBrowser();
        return false;
    }
    return true;
}

bool BrowserHost::activate()
{
    ComPtr<IPersistStreamInit> persist;
    // Gives a new object its initial state. An object without this interface is used as it is.
    if (SUCCEEDED(oleObject_.As(&persist)))
        persist->InitNew();
    IOleClientSite* site = &parts_->clientSite;
    // The site is set before the object is run and activated, because the control asks it for the
    // window, frame and UI handler on the way.
    if (FAILED(oleObject_->SetClientSite(site)))
        return false;
    OleRun(oleObject_.Get());
    if (FAILED(oleObject_.As(&inPlaceObject_)) || FAILED(oleObject_.As(&activeObject_)))
        return false;
    // Marks the object as embedded in a container, not running on its own.
    OleSetContainedObject(oleObject_.Get(), TRUE);
    // The control's rectangle stays empty until the first page is sized (setControlRect).
    RECT area = controlRect_;
    // Each verb goes a step further: active in place, shown, then with its user interface active.
    // The first failure ends the activation, and createBrowser closes what was begun.
    for (const LONG verb : {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE}) {
        if (FAILED(oleObject_->DoVerb(verb, nullptr, site, 0, window_, &area)))
            return false;
    }
    // Only shows the window: the flags make the zero position and size count for nothing and keep
    // stacking order and activation as they are.
    if (HWND control = controlWindow())
        SetWindowPos(control, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return true;
}

// Subscribes the external object to the control's events and keeps the cookie that closeBrowser
// needs to unsubscribe. If Advise fails the connection point is dropped, so that closeBrowser does
// not end a connection that was never made.
bool BrowserHost::connectEvents()
{
    ComPtr<IConnectionPointContainer> container;
    if (FAILED(browser_.As(&container)) ||
        FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &eventPoint_)))
        return false;
    IUnknown* sink = &parts_->external;
    if (FAILED(eventPoint_->Advise(sink, &eventCookie_))) {
        eventPoint_.Reset();
        return false;
    }
    return true;
}

// Can be called twice or on a half-built control, as each step tests its pointer and the pointers
// are null afterwards. The events are disconnected first, so that closing the object does not
// report events to the host.
void BrowserHost::closeBrowser()
{
    if (eventPoint_) {
        eventPoint_->Unadvise(eventCookie_);
        eventPoint_.Reset();
        eventCookie_ = 0;
    }
    // Goes back down in the reverse order of activation: first the user interface, then the
    // in-place state.
    if (inPlaceObject_) {
        inPlaceObject_->UIDeactivate();
        inPlaceObject_->InPlaceDeactivate();
    }
    if (oleObject_) {
        // Closes without saving. Taking the site away then makes the control let go of the parts
        // it was given.
        oleObject_->Close(OLECLOSE_NOSAVE);
        oleObject_->SetClientSite(nullptr);
    }
    browser_.Reset();
    activeObject_.Reset();
    inPlaceObject_.Reset();
    oleObject_.Reset();
    directDraw_.Reset();
    awaited_ = Stage::None;
    // With the callbacks gone, a late script call on window.external finds no name and does
    // nothing.
    lookup_ = nullptr;
    invoke_ = nullptr;
    user_ = nullptr;
}

void BrowserHost::onEvent(DISPID id, DISPPARAMS* arguments)
{
    // The two completion events end here whether awaited or not, so the callback never sees them.
    if (id == DISPID_NAVIGATECOMPLETE2 || id == DISPID_DOCUMENTCOMPLETE) {
        const Stage stage =
            id == DISPID_NAVIGATECOMPLETE2 ? Stage::NavigateComplete : Stage::DocumentComplete;
        // Another stage does not end the wait: while DocumentComplete is awaited, the earlier
        // NavigateComplete passes without effect. Clearing awaited_ makes a repeated event, such
        // as one for each frame of a page, signal just once.
        if (awaited_ == stage) {
            awaited_ = Stage::None;
            completion_.set();
        }
        return;
    }
    for (const DISPID ignored : kIgnoredEvents) {
        if (id == ignored)
            return;
    }
    // What is left are the window.external methods and the events that are not on the ignored
    // list.
    if (invoke_)
        invoke_(id, arguments, user_);
}

// Starts a navigation and reports whether the wanted stage was reached in time; with Stage::None
// it returns true as soon as the control has accepted the address. During a wait messages are
// dispatched, so other code of this thread can run before it returns.
bool BrowserHost::navigate(const wchar_t* url, Stage wait)
{
    if (!browser_)
        return false;
    // All three are set before Navigate, because the control may report the stage while that call
    // is still running; a reset after it would wipe out the signal and the wait would run to its
    // timeout.
    completion_.reset();
    awaited_ = wait;
    abandoned_ = false;
    VARIANT flags;
    VariantInit(&flags);
    flags.vt = VT_I4;
    // 2 + 4 + 8: no history entry, and the cache is neither read nor written.
    flags.lVal = navNoHistory | navNoReadFromCache | navNoWriteToCache; // 14
    // Stands for the optional arguments: target frame, post data and headers.
    VARIANT empty;
    VariantInit(&empty);
    Bstr address(url);
    if (FAILED(browser_->Navigate(address.get(), &flags, &empty, &empty, &empty))) {
        awaited_ = Stage::None;
        return false;
    }
    if (wait == Stage::None)
        return true;
    // Bounded: a control without an HTML engine may never report the stage.
    const bool reached = waitPumping(completion_, kNavigateTimeout) == 1 && !abandoned_;
    // After a timeout or an abandoned wait the stage is still set; clearing it keeps a late event
    // from signaling a wait that is over.
    if (!reached)
        awaited_ = Stage::None;
    return reached;
}

void BrowserHost::abandonWait()
{
    if (awaited_ == Stage::None)
        return;
    // The flag is set before the event is signaled. The waiter wakes the same way as for a reached
    // stage, and only this flag tells it that the wait failed.
    abandoned_ = true;
    completion_.set();
}

// Asks the control each time instead of keeping the pointer, as a navigation can replace the
// document. Null when there is no control, no document yet, or one that is not HTML.
ComPtr<IHTMLDocument2> BrowserHost::document()
{
    ComPtr<IHTMLDocument2> result;
    ComPtr<IDispatch> dispatch;
    if (browser_ && SUCCEEDED(browser_->get_Document(&dispatch)) && dispatch)
        dispatch.As(&result);
    return result;
}

bool BrowserHost::prepareDocument()
{
    if (!browser_)
        return false;
    if (document())
        return true;
    // The document is asked for again after the wait, because a reached stage does not by itself
    // show that an HTML document is there.
    return navigate(L"about:blank", Stage::NavigateComplete) && document();
}

// Replaces the content of the page. The document's write method takes an array of variants, one
// for each piece of text, so the whole page goes in as a single string element; close then ends
// the stream so the control can finish loading it.
bool BrowserHost::writeDocument(const char* html)
{
    if (!prepareDocument())
        return false;
    ComPtr<IHTMLDocument2> page = document();
    if (!page)
        return false;
    const std::wstring text = wide(html ? html : "");
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    if (!array)
        return false;
    bool written = false;
    VARIANT* element = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&element)))) {
        element->vt = VT_BSTR;
        // The length is passed along, so the text is not searched for its end. A null result means
        // no memory, and then nothing is written.
        element->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        SafeArrayUnaccessData(array);
        written = element->bstrVal && SUCCEEDED(page->write(array)) && SUCCEEDED(page->close());
    }
    SafeArrayDestroy(array); // frees the string too
    return written;
}

// Looks the name up among all elements of the page, with the position choosing between those that
// share it: 0 is the first, 2 the third. The collection can report success and still give null
// when nothing matches, so callers must test the pointer and not expect an error.
ComPtr<IDispatch> BrowserHost::getElementDispatch(const char* id, std::uint32_t position)
{
    ComPtr<IDispatch> element;
    ComPtr<IHTMLDocument2> page = document();
    ComPtr<IHTMLElementCollection> all;
    if (!page || FAILED(page->get_all(&all)) || !all)
        return element;
    Variant byName;
    byName.get()->vt = VT_BSTR;
    // The string moves from the temporary holder into the variant, which becomes its one owner.
    byName.get()->bstrVal = Bstr(wide(id ? id : "").c_str()).release();
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = static_cast<LONG>(position);
    // A null string means its allocation failed, and the lookup is skipped.
    if (byName.value().bstrVal && FAILED(all->item(byName.value(), index, &element)))
        element.Reset();
    return element;
}

// The rectangle is remembered even without a control, so that activate can start from it. Position
// and clip are the same, so the control is shown in full.
void BrowserHost::setControlRect(int left, int top, int right, int bottom)
{
    controlRect_ = {left, top, right, bottom};
    if (inPlaceObject_)
        inPlaceObject_->SetObjectRects(&controlRect_, &controlRect_);
}

// Leaves controlRect_ alone, unlike setControlRect, so room taken for borders does not change the
// rectangle a later activation starts from.
void BrowserHost::resizeControl(const RECT& area)
{
    if (inPlaceObject_)
        inPlaceObject_->SetObjectRects(&area, &area);
}

RECT BrowserHost::clientRect() const
{
    RECT area{0, 0, 0, 0};
    if (window_)
        GetClientRect(window_, &area);
    return area;
}

HWND BrowserHost::controlWindow() const
{
    HWND control = nullptr;
    if (!inPlaceObject_ || FAILED(inPlaceObject_->GetWindow(&control)))
        return nullptr;
    return control;
}

// Goes down two levels by the first child each time; a missing window on either level gives null.
HWND BrowserHost::documentWindow() const
{
    HWND control = controlWindow();
    HWND child = control ? GetWindow(control, GW_CHILD) : nullptr;
    return child ? GetWindow(child, GW_CHILD) : nullptr;
}

HRESULT BrowserHost::saveObject()
{
    // Saved into a temporary storage that goes away with its last reference.
    ComPtr<IPersistStorage> persist;
    if (!oleObject_ || FAILED(oleObject_.As(&persist)))
        return E_NOTIMPL;
    ComPtr<IStorage> storage;
    // With a null name the system makes up a temporary file name, and the delete-on-release flag
    // removes the file with the last reference.
    const HRESULT created = StgCreateDocfile(
        nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0, &storage);
    if (FAILED(created))
        return created;
    // FALSE: this is not the storage the object was loaded from, so everything has to be written.
    const HRESULT saved = OleSave(persist.Get(), storage.Get(), FALSE);
    // Has to follow OleSave even after a failure, as it takes the object out of its saving state.
    // Null means the object does not move to a new storage.
    persist->SaveCompleted(nullptr);
    return saved;
}

// The object is created at the first request and kept until closeBrowser, so later requests share
// it. A failed creation leaves the pointer null, and the next request tries again. The query adds
// the reference that the caller has to release.
HRESULT BrowserHost::directDraw(void** object)
{
    if (!directDraw_ && FAILED(CoCreateInstance(kDirectDrawClass, nullptr, CLSCTX_ALL, IID_IUnknown,
                                                reinterpret_cast<void**>(directDraw_.GetAddressOf()))))
        return E_NOINTERFACE;
    return directDraw_->QueryInterface(kDirectDrawInterface, object);
}

} // namespace nivo
