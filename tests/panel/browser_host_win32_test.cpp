// The host's answers to the control, called the way the control calls them. Under Wine the control
// itself cannot make a document, so the interfaces are exercised directly.
#include "panel/browser_host.h"

#include <exdispid.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace nivo {

namespace {

// The command group of the control's script-error reports (published GUID; not in the import libraries).
constexpr GUID kDocHostCommandHandler = {
    0xF38BC242, 0xB950, 0x11D1, {0x89, 0x18, 0x00, 0xC0, 0x4F, 0xC2, 0xC8, 0x36}};

// Asks the host for one of its interfaces; the returned pointer holds a reference and gives it
// back when it goes out of scope. The type and the identifier are passed apart, so a test can
// fetch any interface as IUnknown, with which every COM interface begins.
template <typename Interface> ComPtr<Interface> part(BrowserHost& host, REFIID iid)
{
    ComPtr<Interface> result;
    EXPECT_EQ(S_OK, host.queryInterface(iid, reinterpret_cast<void**>(result.GetAddressOf())));
    return result;
}

// Both lists grow together in recordInvoke, so equal positions describe the same call.
struct Calls {
    std::vector<DISPID> ids;
    std::vector<UINT> argumentCounts;
};

bool lookupTwo(const wchar_t* name, DISPID& id)
{
    // Only this exact spelling is known. For any other name the function returns false and leaves
    // id as it was.
    if (std::wstring(name) != L"Close")
        return false;
    id = 1;
    return true;
}

bool recordInvoke(DISPID id, DISPPARAMS* arguments, void* user)
{
    // The user pointer is the one handed to bindExternal, here the test's Calls.
    auto* calls = static_cast<Calls*>(user);
    calls->ids.push_back(id);
    // A call without a parameter block is recorded with 0 arguments.
    calls->argumentCounts.push_back(arguments ? arguments->cArgs : 0);
    return true;
}

// A data object that offers the formats it is given and counts the reads.
class FakeData : public IDataObject {
public:
    explicit FakeData(std::vector<CLIPFORMAT> offered) : offered_(std::move(offered)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *object = this;
            // No reference is counted here, because this object lives on the test's stack and its
            // count means nothing.
            return S_OK;
        }
        *object = nullptr;
        // COM asks for a null pointer along with a refusal, so the caller cannot use a leftover
        // value.
        return E_NOINTERFACE;
    }
    // Fixed numbers, never 0, as nothing may delete this object. Whoever takes a pointer has to be
    // done with it before the test's loop pass or scope ends.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        // A format that is not offered fails before the count, so reads holds only the successful
        // ones.
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        ++reads;
        medium->tymed = TYMED_HGLOBAL;
        // The block is zeroed, so a reader that takes it for text finds an end at once.
        medium->hGlobal = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
        // With no release object given, the memory passes to the receiver, who frees it with the
        // medium.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        for (CLIPFORMAT f : offered_) {
            // Only the clipboard format is compared; the medium and aspect asked for play no part.
            if (format && format->cfFormat == f)
                return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    int reads = 0;

private:
    std::vector<CLIPFORMAT> offered_;
};

} // namespace

TEST(BrowserHost, AnswersAsOneObjectWithOneCount)
{
    BrowserHost host;
    // These interfaces span several COM inheritance chains, so the pointers may differ from part
    // to part while the object behind them has to be one.
    const IID offered[] = {IID_IUnknown,          IID_IOleClientSite,      IID_IOleWindow,
                           IID_IOleInPlaceSite,   IID_IOleInPlaceSiteEx,   IID_IOleInPlaceSiteWindowless,
                           IID_IOleInPlaceFrame,  IID_IOleInPlaceUIWindow, IID_IOleControlSite,
                           IID_IDispatch,         IID_IServiceProvider,    IID_IAdviseSink,
                           IID_IOleCommandTarget, IID_IDocHostUIHandler,   IID_IDropTarget};
    for (const IID& iid : offered) {
        ComPtr<IUnknown> unknown = part<IUnknown>(host, iid);
        ASSERT_TRUE(unknown);
        // Every part leads back to the same identity.
        ComPtr<IUnknown> identity;
        // COM's identity rule: asking any interface for IUnknown must give the same pointer every
        // time. Callers compare these pointers to find out whether two interfaces belong to one
        // object.
        ASSERT_EQ(S_OK, unknown.As(&identity));
        EXPECT_EQ(part<IUnknown>(host, IID_IUnknown).Get(), identity.Get());
    }
    // Starts as a non-null value to show that the refusal really writes null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, host.queryInterface(IID_IPersistStorage, &none));
    EXPECT_EQ(nullptr, none);
    // One count: every part adds to it, and it does not end the host's life.
    const ULONG before = host.addRef();
    {
        ComPtr<IOleClientSite> site = part<IOleClientSite>(host, IID_IOleClientSite);
        ComPtr<IDropTarget> drop = part<IDropTarget>(host, IID_IDropTarget);
        // The two parts and this call add one each. If before is 2, the count is 5 here, 4 after
        // the release, 2 again once the braces drop both parts, and 1 after the last release.
        EXPECT_EQ(before + 3, host.addRef());
        host.release();
    }
    EXPECT_EQ(before - 1, host.release());
}

TEST(BrowserHost, DocumentHostSettingsAndCommands)
{
    BrowserHost host;
    auto ui = part<IDocHostUIHandler>(host, IID_IDocHostUIHandler);
    // All fields start at 0, so the size checked below must have been filled in by the host.
    DOCHOSTUIINFO info{};
    ASSERT_EQ(S_OK, ui->GetHostInfo(&info));
    EXPECT_EQ(sizeof(DOCHOSTUIINFO), info.cbSize);
    // The whole value is compared, so one flag more or less fails the test.
    EXPECT_EQ(0x1u | 0x4u | 0x8u | 0x4000u | 0x40000u | 0x100000u | 0x200000u, info.dwFlags);
    EXPECT_EQ(0u, info.dwDoubleClick);
    // No context menu, except the form controls' own.
    for (DWORD kind : {0u, 1u, 3u, 4u, 5u})
        EXPECT_EQ(S_OK, ui->ShowContextMenu(kind, nullptr, nullptr, nullptr)) << kind;
    // S_OK tells the control that the host has dealt with the menu, and nothing appears. The
    // failure code for kind 2 leaves the control to show its own.
    EXPECT_EQ(E_NOTIMPL, ui->ShowContextMenu(2, nullptr, nullptr, nullptr));
    LPWSTR translated = reinterpret_cast<LPWSTR>(1);
    // S_FALSE means the address was not changed and the control goes on with the one it has; the
    // output must still be set to null.
    EXPECT_EQ(S_FALSE, ui->TranslateUrl(0, const_cast<LPWSTR>(L"res://Nivo.exe/IDR_CPU"), &translated));
    EXPECT_EQ(nullptr, translated);
    EXPECT_EQ(E_NOTIMPL, ui->ShowUI(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, ui->EnableModeless(TRUE));

    ComPtr<IDropTarget> drop;
    ASSERT_EQ(S_OK, ui->GetDropTarget(nullptr, &drop));
    // The control is given the host's own drop target in place of its own, which is how drags come
    // to the code tested further down.
    EXPECT_EQ(part<IDropTarget>(host, IID_IDropTarget).Get(), drop.Get());

    auto frame = part<IOleInPlaceFrame>(host, IID_IOleInPlaceFrame);
    EXPECT_EQ(S_OK, frame->EnableModeless(TRUE));
    // S_OK ends the handling of the key at the frame. The control site answers the same question
    // with S_FALSE, so the two must not be mixed up.
    EXPECT_EQ(S_OK, frame->TranslateAccelerator(nullptr, 0)); // every key handled

    auto commands = part<IOleCommandTarget>(host, IID_IOleCommandTarget);
    // A null group stands for the standard commands, of which the host offers none.
    EXPECT_EQ(OLECMDERR_E_UNKNOWNGROUP, commands->QueryStatus(nullptr, 0, nullptr, nullptr));
    // The group is recognised here, so the answer names the command as unsupported and not the
    // group as unknown.
    EXPECT_EQ(OLECMDERR_E_NOTSUPPORTED,
              commands->Exec(&kDocHostCommandHandler, OLECMDID_SHOWSCRIPTERROR, 0, nullptr, nullptr));

    auto site = part<IOleClientSite>(host, IID_IOleClientSite);
    ComPtr<IOleContainer> container;
    EXPECT_EQ(E_NOINTERFACE, site->GetContainer(&container));
    EXPECT_EQ(S_OK, site->ShowObject());

    ComPtr<IServiceProvider> services = part<IServiceProvider>(host, IID_IServiceProvider);
    ComPtr<IUnknown> service;
    EXPECT_EQ(E_NOINTERFACE, services->QueryService(IID_IUnknown, IID_IUnknown,
                                                    reinterpret_cast<void**>(service.GetAddressOf())));
}

TEST(BrowserHost, AmbientDispatchAnswersNothing)
{
    BrowserHost host;
    auto ambient = part<IDispatch>(host, IID_IDispatch);
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Close")};
    DISPID id = 0;
    // "Close" is a name for the external object; this IDispatch serves the control's ambient
    // properties and must not know it. The id is set to DISPID_UNKNOWN along with the error.
    EXPECT_EQ(DISP_E_UNKNOWNNAME, ambient->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    EXPECT_EQ(DISPID_UNKNOWN, id);
    DISPPARAMS none{};
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0,
                                                     DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr));
    auto control = part<IOleControlSite>(host, IID_IOleControlSite);
    ComPtr<IDispatch> extended;
    ASSERT_EQ(S_OK, control->GetExtendedControl(&extended));
    // The site has no wrapper around the control to offer, so it answers with the ambient dispatch
    // itself.
    EXPECT_EQ(ambient.Get(), extended.Get());
    EXPECT_EQ(S_FALSE, control->TranslateAccelerator(nullptr, 0));
}

TEST(BrowserHost, ExternalPassesNamesAndCallsButKeepsNavigationEvents)
{
    BrowserHost host;
    Calls calls;
    // The host does not look into the last argument; it only passes it back with each call.
    host.bindExternal(&lookupTwo, &recordInvoke, &calls);
    auto ui = part<IDocHostUIHandler>(host, IID_IDocHostUIHandler);
    ComPtr<IDispatch> external;
    ASSERT_EQ(S_OK, ui->GetExternal(&external));
    // The external object is also the event sink, and its IDispatch is its own.
    ComPtr<IDispatch> sink;
    ASSERT_EQ(S_OK, external->QueryInterface(DIID_DWebBrowserEvents2,
                                             reinterpret_cast<void**>(sink.GetAddressOf())));
    EXPECT_EQ(external.Get(), sink.Get());
    // The host therefore has two IDispatch objects. Asking the host gives the ambient one, and
    // asking the external object must lead back to itself, or the script's calls would end up at
    // the wrong one.
    EXPECT_NE(part<IDispatch>(host, IID_IDispatch).Get(), external.Get());
    ComPtr<IDispatch> again;
    ASSERT_EQ(S_OK, external.As(&again));
    EXPECT_EQ(external.Get(), again.Get());

    // Only the first name is a member; those after it name arguments. lookupTwo does not know
    // "argument", yet the call succeeds, so the lookup must stop at the first.
    LPOLESTR known[] = {const_cast<LPOLESTR>(L"Close"), const_cast<LPOLESTR>(L"argument")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(S_OK, external->GetIDsOfNames(IID_NULL, known, 2, 0, ids));
    EXPECT_EQ(1, ids[0]);
    // The lookup function decides about case, and it refuses the small "c".
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"close")};
    EXPECT_EQ(E_NOTIMPL, external->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids));

    VARIANT argument;
    VariantInit(&argument);
    // An integer owns no memory, so this value needs no clearing afterwards.
    argument.vt = VT_I4;
    argument.lVal = 3;
    DISPPARAMS one{&argument, nullptr, 1, 0};
    // Nine events are sent, and all must be answered with S_OK, including the five kept by the
    // host. 251 and 274 lie right beside ids that are kept, which shows that single ids are
    // filtered and not ranges.
    const DISPID sent[] = {
        2, DISPID_BEFORENAVIGATE2, DISPID_NAVIGATECOMPLETE2, DISPID_DOCUMENTCOMPLETE, 102, 273, 5, 274, 251};
    for (DISPID id : sent)
        EXPECT_EQ(S_OK, external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr))
            << id;
    // 250, 252, 259, 102 and 273 stay with the host; the rest reach the panel with their arguments.
    EXPECT_EQ((std::vector<DISPID>{2, 5, 274, 251}), calls.ids);
    EXPECT_EQ((std::vector<UINT>{1, 1, 1, 1}), calls.argumentCounts);
}

TEST(BrowserHost, DropsNeverReachTheControl)
{
    BrowserHost host;
    auto drop = part<IDropTarget>(host, IID_IDropTarget);
    // The system assigns the number of a registered format at run time, so the cases below cannot
    // use a constant for it.
    const auto url = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("UniformResourceLocator"));
    // Files take precedence: when both formats are offered, the link is not even read.
    const struct {
        std::vector<CLIPFORMAT> offered;
        HRESULT enter;
        int reads;
    } cases[] = {
        {{CF_HDROP}, S_OK, 0},
        {{CF_HDROP, url}, S_OK, 0},
        {{url}, E_INVALIDARG, 1}, // a link: read, and the drag refused
        {{CF_TEXT}, S_OK, 0},
    };
    for (const auto& c : cases) {
        // A new data object for each case, so its count of reads starts at 0.
        FakeData data(c.offered);
        DWORD effect = DROPEFFECT_NONE;
        EXPECT_EQ(c.enter, drop->DragEnter(&data, 0, POINTL{0, 0}, &effect));
        // The effect is set to copy for the refused link as well, so only the return value shows
        // the refusal.
        EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), effect);
        EXPECT_EQ(c.reads, data.reads);
    }
    DWORD effect = DROPEFFECT_NONE;
    EXPECT_EQ(S_OK, drop->DragOver(0, POINTL{0, 0}, &effect));
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), effect);
    EXPECT_EQ(S_OK, drop->DragLeave());
    FakeData files({CF_HDROP});
    EXPECT_EQ(S_OK, drop->Drop(&files, 0, POINTL{0, 0}, &effect));
    // Entering with files reads nothing; the data is fetched only when they are dropped, and then
    // once.
    EXPECT_EQ(1, files.reads);
    FakeData text({CF_TEXT});
    EXPECT_NE(S_OK, drop->Drop(&text, 0, POINTL{0, 0}, &effect));
}

TEST(BrowserHost, WithoutAControlEveryOperationFailsQuietly)
{
    BrowserHost host;
    // No createBrowser was called, the state a host is in before its control exists or when it
    // could not be made. Each operation must then report false or null, or simply return.
    EXPECT_FALSE(host.hasBrowser());
    EXPECT_FALSE(host.navigate(L"about:blank", BrowserHost::Stage::NavigateComplete));
    EXPECT_FALSE(host.writeDocument("<p>x</p>"));
    EXPECT_FALSE(host.getElementDispatch("Main", 0));
    host.setControlRect(0, 0, 10, 10);
    EXPECT_EQ(nullptr, host.documentWindow());
    host.closeBrowser();
}

TEST(BrowserHost, NavigationThatNeverCompletesIsBounded)
{
    // OLE has to be set up on this thread before the control can be created, and the matching call
    // at the end must come last.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    HWND window =
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    {
        // The host gets its own scope, so it lets go of the control and its interfaces before the
        // window and OLE go away.
        BrowserHost host;
        // Either outcome is accepted, as it depends on whether the system has the control.
        const bool created = host.createBrowser(window, nullptr, nullptr, nullptr);
        std::printf("web browser control under this system: %s\n", created ? "created" : "not available");
        if (created) {
            // Here the control exists but has no HTML engine; the wait must end with a failure.
            const std::uint64_t before = GetTickCount64();
            const bool reached = host.navigate(L"about:blank", BrowserHost::Stage::DocumentComplete);
            const std::uint64_t took = GetTickCount64() - before;
            std::printf("navigate to about:blank: %s after %llu ms\n", reached ? "completed" : "failed",
                        static_cast<unsigned long long>(took));
            if (!reached) {
                // The tick count moves in steps of some milliseconds, so a full wait can measure
                // slightly short; 50 ms cover that. The upper limit proves that the wait ends by
                // itself.
                EXPECT_GE(took + 50, static_cast<std::uint64_t>(BrowserHost::kNavigateTimeout));
                EXPECT_LT(took, static_cast<std::uint64_t>(BrowserHost::kNavigateTimeout + 2000));
            }
            host.closeBrowser();
            EXPECT_FALSE(host.hasBrowser());
        }
    }
    DestroyWindow(window);
    OleUninitialize();
}

} // namespace nivo
