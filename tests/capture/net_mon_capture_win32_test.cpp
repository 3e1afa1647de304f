// The Network Monitor backend and the "MS_NetMon" component. Wine has neither a capture driver nor
// working blob functions, so both run against fakes of the system's functions and COM objects here;
// what Wine does provide (the binding's refusal of its npptools stubs, its INetCfg) runs for real.
#include "capture/net_mon_capture.h"

#include "capture/net_mon_component.h"
#include "capture/net_mon_frames.h"
#include "capture/network_binding.h"
#include "capture/windows_capture_platform.h"
#include "model/monitor_object.h"

#include <netcfgx.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nivo {

namespace {

// ---- npptools.dll and IRTC ----

struct FakeBlob {
    // Blobs from fakeCreateBlob carry -1, those from fakeGetBlobTable the index of their adapter,
    // so in the log "destroy -1" is the filter and "Connect 0" the first adapter.
    int id;
};

// What the fakes are told to do and what they saw. The tests compare calls with an exact list, so
// an added, missing or reordered call fails them; setBoolResult and connectResult inject failures.
struct NetMonState {
    std::vector<std::string> calls;
    std::vector<std::array<std::uint8_t, 6>> adapters; // one blob each, in the system's order
    int blobsAlive = 0;
    DWORD setBoolResult = 0;
    HRESULT connectResult = S_OK;
    void* framesCallback = nullptr;
    void* userContext = nullptr;
    int interfacesAlive = 0;
};
// The fakes are plain functions without a context argument, so they reach the fixture's state
// through this pointer. It is set only between SetUp and TearDown; a fake called outside that span
// would dereference null.
NetMonState* netMon = nullptr;

DWORD __cdecl fakeCreateBlob(NetMonBlob* blob)
{
    *blob = new FakeBlob{-1};
    ++netMon->blobsAlive;
    return 0;
}

DWORD __cdecl fakeDestroyBlob(NetMonBlob blob)
{
    netMon->calls.push_back("destroy " + std::to_string(static_cast<FakeBlob*>(blob)->id));
    delete static_cast<FakeBlob*>(blob);
    --netMon->blobsAlive;
    return 0;
}

// The call is logged whatever the result, so a refused setting appears in calls too.
DWORD __cdecl fakeSetBool(NetMonBlob, const char* owner, const char* category, const char* tag, BOOL value)
{
    netMon->calls.push_back(std::string("set ") + owner + "/" + category + "/" + tag + "=" +
                            (value ? "1" : "0"));
    return netMon->setBoolResult;
}

// Hands over a new table with one new blob per adapter and keeps no pointer to either, so the
// caller owns the table and each blob.
DWORD __cdecl fakeGetBlobTable(NetMonBlob, NetMonBlobTable** table)
{
    const std::size_t count = netMon->adapters.size();
    // GlobalAlloc with GPTR returns zeroed memory at a fixed address, so the handle serves as the
    // pointer. Adding count entries to the whole structure leaves enough room whatever length the
    // trailing array is declared with.
    auto* made = static_cast<NetMonBlobTable*>(
        GlobalAlloc(GPTR, sizeof(NetMonBlobTable) + count * sizeof(NetMonBlob)));
    made->count = static_cast<DWORD>(count);
    for (std::size_t i = 0; i < count; ++i) {
        made->blobs[i] = new FakeBlob{static_cast<int>(i)};
        ++netMon->blobsAlive;
    }
    *table = made;
    return 0;
}

DWORD __cdecl fakeGetNetworkInfo(NetMonBlob blob, NetMonNetworkInfo* info)
{
    const int id = static_cast<FakeBlob*>(blob)->id;
    // Filling the structure with 0xAB first leaves noise in the fields other than currentAddress,
    // so code that reads a wrong field does not get harmless zeros.
    std::memset(info, 0xAB, sizeof *info);
    std::memcpy(info->currentAddress, netMon->adapters.at(static_cast<std::size_t>(id)).data(), 6);
    return 0;
}

// Fails each lookup with a non-zero code and leaves the out pointer unwritten. Enumeration still
// yields its captures, so a string that cannot be read must not drop the adapter.
DWORD __cdecl fakeGetString(NetMonBlob, const char*, const char*, const char*, const char**)
{
    return 1;
}

// The capture interface of one adapter. It starts with one reference, owned by whoever called
// fakeCreateInterface, and deletes itself on the last Release. Release is logged on each call, so
// a surplus pair of AddRef and Release would show in the exact comparison.
class FakeRtc final : public RealTimeCapture {
public:
    FakeRtc() { ++netMon->interfacesAlive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        netMon->calls.push_back("Release");
        const ULONG left = --references_;
        if (left == 0) {
            --netMon->interfacesAlive;
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Connect(NetMonBlob input, void* status, void* frames, void* context,
                                      NetMonBlob error) override
    {
        // Appends " with extras" when a status callback or an error blob is passed, so the plain
        // "Connect 0" the tests expect also proves that both are null.
        netMon->calls.push_back("Connect " + std::to_string(static_cast<FakeBlob*>(input)->id) +
                                (status || error ? " with extras" : ""));
        netMon->framesCallback = frames;
        netMon->userContext = context;
        return netMon->connectResult;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return log("Disconnect"); }
    HRESULT STDMETHODCALLTYPE QueryStatus(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Configure(NetMonBlob, NetMonBlob) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return log("Start"); }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return log("Stop"); }

private:
    static HRESULT log(const char* call)
    {
        netMon->calls.push_back(call);
        return S_OK;
    }
    ULONG references_ = 1;
};

// Logs the request first, then refuses any id but kRealTimeCaptureId without writing out. The new
// object's single reference passes to the caller.
DWORD __cdecl fakeCreateInterface(NetMonBlob blob, REFIID id, void** out)
{
    netMon->calls.push_back("CreateNPPInterface " + std::to_string(static_cast<FakeBlob*>(blob)->id));
    if (!IsEqualGUID(id, kRealTimeCaptureId))
        return 1;
    *out = static_cast<RealTimeCapture*>(new FakeRtc);
    return 0;
}

NetMonFunctions fakeFunctions()
{
    NetMonFunctions functions;
    functions.createBlob = fakeCreateBlob;
    functions.destroyBlob = fakeDestroyBlob;
    functions.setBoolInBlob = fakeSetBool;
    functions.getBlobTable = fakeGetBlobTable;
    functions.getNetworkInfo = fakeGetNetworkInfo;
    functions.getString = fakeGetString;
    functions.createInterface = fakeCreateInterface;
    return functions;
}

// Keeps the address of the frame, not its bytes, so a test can tell that the sink got the original
// buffer. The pointer is good only while the test's buffers live.
struct Frame {
    const std::uint8_t* data;
    std::size_t length;
    bool isEthernetII;
    MonitorObject* object;
};

class RecordingSink final : public CaptureSink {
public:
    void onFrame(const std::uint8_t* frame, std::size_t length, std::size_t wireLength, bool isEthernetII,
                 MonitorObject& object) override
    {
        EXPECT_EQ(length, wireLength); // Network Monitor hands over whole frames
        frames.push_back({frame, length, isEthernetII, &object});
    }
    void onPacket(const std::uint8_t*, std::size_t, std::size_t, MonitorObject&) override { ++packets; }
    std::vector<Frame> frames;
    int packets = 0;
};

class NetMonCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { netMon = &state; }
    void TearDown() override
    {
        // The captures go first because destroying them calls the fake functions, which need
        // netMon. Left to the member destructors, that would happen after the pointer is null.
        captures.clear();
        EXPECT_EQ(0, state.blobsAlive);
        EXPECT_EQ(0, state.interfacesAlive);
        netMon = nullptr;
    }
    // Turns the list into an indexable vector in forEach order. The downcast relies on
    // enumerateNetMonCaptures being the only source of the list, and the pointers are borrowed
    // from captures.
    std::vector<NetMonCapture*> inOrder()
    {
        std::vector<NetMonCapture*> list;
        captures.forEach(
            [&](FrameCapture& capture) { list.push_back(static_cast<NetMonCapture*>(&capture)); });
        return list;
    }

    NetMonState state;
    ObjectList<FrameCapture> captures;
};

} // namespace

TEST_F(NetMonCaptureTest, OneCapturePerAdapterBlobInReverseWithItsAddress)
{
    state.adapters = {{0, 1, 2, 3, 4, 5}, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}};
    ASSERT_TRUE(enumerateNetMonCaptures(captures, fakeFunctions()));
    const auto list = inOrder();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ((std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}), list[0]->macAddress());
    EXPECT_EQ((std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5}), list[1]->macAddress());
    // The filter asks for real-time capture adapters and the special ones; it is the only blob
    // destroyed now, the adapters' blobs go with their captures.
    EXPECT_EQ((std::vector<std::string>{"set NPP/Config/IRTC=1", "set NPP/Finder/Specials=1", "destroy -1"}),
              state.calls);
    EXPECT_EQ(2, state.blobsAlive);
}

TEST_F(NetMonCaptureTest, NothingWhenAFunctionIsMissingOrTheFilterFails)
{
    state.adapters = {{1, 1, 1, 1, 1, 1}};
    NetMonFunctions incomplete = fakeFunctions();
    incomplete.getString = nullptr;
    EXPECT_FALSE(enumerateNetMonCaptures(captures, incomplete));
    // An empty log shows that the functions are checked before the first logged call; a missing
    // getString alone is enough to refuse.
    EXPECT_TRUE(state.calls.empty());
    // The second attempt has all functions, but fakeSetBool answers 5. No capture may result, and
    // TearDown checks that the filter blob was destroyed on this path too.
    state.setBoolResult = 5;
    EXPECT_FALSE(enumerateNetMonCaptures(captures, fakeFunctions()));
    EXPECT_TRUE(captures.isEmpty());
}

TEST_F(NetMonCaptureTest, StartConnectsAndFramesReachTheSink)
{
    state.adapters = {{0, 1, 2, 3, 4, 5}};
    ASSERT_TRUE(enumerateNetMonCaptures(captures, fakeFunctions()));
    NetMonCapture& capture = *inOrder()[0];
    state.calls.clear();
    RecordingSink sink;
    MonitorObject object;
    ASSERT_EQ(1, capture.start(sink, object));
    EXPECT_EQ((std::vector<std::string>{"CreateNPPInterface 0", "Connect 0", "Start"}), state.calls);
    // The capture registers itself as the context; that is how a callback without an object finds
    // the capture it belongs to.
    EXPECT_EQ(&capture, state.userContext);
    ASSERT_NE(nullptr, state.framesCallback);

    // A table of four descriptors in this build's layout; frames 3, 0 and 1 are new (wrap-around).
    const FrameTableLayout layout = sizeof(void*) == 4 ? kFrameTable32 : kFrameTable64;
    std::vector<std::uint8_t> frames[4];
    std::vector<std::uint8_t> table(layout.firstDescriptor + 4 * layout.descriptorSize);
    // Highest index 3, first new frame 3, end 2. The end itself is not delivered, so the walk
    // takes 3, wraps to 0, takes 1 and stops.
    const std::uint32_t header[3] = {3, 3, 2};
    std::memcpy(table.data(), header, sizeof header);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Frame i has 60 + i bytes, so a mixed-up index shows in the length: 63 can only be frame
        // 3.
        frames[i].assign(60 + i, static_cast<std::uint8_t>(i));
        std::uint8_t* descriptor = table.data() + layout.firstDescriptor + i * layout.descriptorSize;
        const std::uint8_t* pointer = frames[i].data();
        std::memcpy(descriptor, &pointer, sizeof pointer);
        const std::uint32_t length = 60 + i;
        std::memcpy(descriptor + layout.lengthOffset, &length, sizeof length);
        descriptor[layout.sapOffset] = i == 0 ? 0x42 : 0;
    }
    NetMonUpdateEvent event{};
    void* context = state.userContext;
    const std::uint8_t* tablePointer = table.data();
    std::memcpy(event.bytes + NetMonUpdateEvent::kUserContext, &context, sizeof context);
    std::memcpy(event.bytes + NetMonUpdateEvent::kFrameTable, &tablePointer, sizeof tablePointer);
    // The fake stored the callback as void*, so its type has to be restored here. The calling
    // convention and the event passed by value must match the function NetMonCapture registers, or
    // the call is undefined.
    const auto callback = reinterpret_cast<DWORD(WINAPI*)(NetMonUpdateEvent)>(state.framesCallback);
    EXPECT_EQ(0u, callback(event));

    ASSERT_EQ(3u, sink.frames.size());
    // Equal addresses, not just equal bytes: the frame reaches the sink without being copied.
    EXPECT_EQ(frames[3].data(), sink.frames[0].data);
    EXPECT_EQ(63u, sink.frames[0].length);
    EXPECT_TRUE(sink.frames[0].isEthernetII);
    EXPECT_EQ(frames[0].data(), sink.frames[1].data);
    EXPECT_FALSE(sink.frames[1].isEthernetII); // SAP 0x42
    EXPECT_EQ(frames[1].data(), sink.frames[2].data);
    EXPECT_EQ(&object, sink.frames[2].object);

    state.calls.clear();
    capture.stop();
    // The interface is stopped and disconnected while its reference is still held, as the last
    // Release deletes it. A second stop must not touch it again, so the log stays at three
    // entries.
    EXPECT_EQ((std::vector<std::string>{"Stop", "Disconnect", "Release"}), state.calls);
    capture.stop();
    EXPECT_EQ(3u, state.calls.size());
}

TEST_F(NetMonCaptureTest, FailedConnectReleasesTheInterface)
{
    state.adapters = {{0, 1, 2, 3, 4, 5}};
    state.connectResult = E_FAIL;
    ASSERT_TRUE(enumerateNetMonCaptures(captures, fakeFunctions()));
    state.calls.clear();
    RecordingSink sink;
    MonitorObject object;
    // Start is absent from the log, yet Stop and Disconnect are there: the failure runs through
    // the same sequence as stop, and the Release brings interfacesAlive back to zero for TearDown.
    EXPECT_EQ(0, inOrder()[0]->start(sink, object));
    EXPECT_EQ(
        (std::vector<std::string>{"CreateNPPInterface 0", "Connect 0", "Stop", "Disconnect", "Release"}),
        state.calls);
}

// Wine's npptools.dll exports only stubs that end the process when called; the binding leaves them
// alone, so the frame path finds nothing and the raw-socket path follows.
TEST(NetMonBindingWine, WinesStubsCountAsMissing)
{
    WindowsCapturePlatform platform;
    ASSERT_EQ(1, platform.startBinding());
    EXPECT_FALSE(platform.binding().netMon().complete());
    ObjectList<FrameCapture> captures;
    EXPECT_FALSE(platform.enumerateFrameCaptures(captures));
    platform.stopBinding();
}

// ---- INetCfg ----

namespace {

// installed stands for the state of the machine: FindComponent reads it, Install sets it and
// DeInstall clears it. alive counts the fakes derived from Counted that still exist.
struct NetCfgState {
    std::vector<std::string> calls;
    bool installed = false;
    HRESULT lockResult = S_OK;
    int alive = 0;
};
NetCfgState* netCfg = nullptr;

// Keeps the low byte of each character, which is enough for the ASCII names used here. A null text
// gives an empty string.
std::string narrow(LPCWSTR text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Reference counting shared by the fakes; each logs its own destruction.
template <typename Base> class Counted : public Base {
public:
    Counted() { ++netCfg->alive; }
    // Virtual because Release deletes the object through Counted, while the COM interfaces it
    // derives from declare no virtual destructor.
    virtual ~Counted() { --netCfg->alive; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    ULONG references_ = 1;
};

const GUID kProtocolClass = {0x4D36E975, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

class FakeComponent final : public Counted<INetCfgComponent> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpText(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInstanceGuid(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPnpDevNodeId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassGuid(GUID* guid) override
    {
        *guid = kProtocolClass;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceStatus(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenParamKey(HKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RaisePropertyUi(HWND, DWORD, IUnknown*) override { return E_NOTIMPL; }
};

// The interface ids of INetCfgClassSetup, INetCfgClass and INetCfgLock, in this order; the fakes
// compare against them to decide which object to hand out.
const GUID kClassSetupId = {0xC0E8AE9D, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
const GUID kClassId = {0xC0E8AE97, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
const GUID kLockId = {0xC0E8AE9F, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};

class FakeClassSetup final : public Counted<INetCfgClassSetup> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE SelectAndInstall(HWND, OBO_TOKEN*, INetCfgComponent**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Install(LPCWSTR id, OBO_TOKEN* token, DWORD flags, DWORD upgrade,
                                      LPCWSTR answerFile, LPCWSTR sections, INetCfgComponent** item) override
    {
        // Folds the arguments into one line, with token type 0 for a null token and " answers"
        // added when an answer file or sections are given. "Install MS_NetMon token 1 flags 2
        // upgrade 0" thus also shows that neither was passed.
        netCfg->calls.push_back("Install " + narrow(id) + " token " +
                                std::to_string(token ? token->Type : 0) + " flags " + std::to_string(flags) +
                                " upgrade " + std::to_string(upgrade) +
                                (answerFile || sections ? " answers" : ""));
        netCfg->installed = true;
        // item may be null. When it is not, the caller gets a reference of its own and must
        // release it, or alive stays above zero.
        if (item)
            *item = new FakeComponent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeInstall(INetCfgComponent* component, OBO_TOKEN* token, LPWSTR*) override
    {
        netCfg->calls.push_back(std::string("DeInstall") + (component ? " component" : "") + " token " +
                                std::to_string(token ? token->Type : 0));
        netCfg->installed = false;
        return S_OK;
    }
};

// Its one working method leads to the setup interface, made as a separate object with its own
// count, so the class and the setup must each be released.
class FakeClass final : public Counted<INetCfgClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override
    {
        *out = nullptr;
        if (!IsEqualGUID(id, kClassSetupId))
            return E_NOINTERFACE;
        *out = static_cast<INetCfgClassSetup*>(new FakeClassSetup);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR, INetCfgComponent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumComponents(IEnumNetCfgComponent**) override { return E_NOTIMPL; }
};

class FakeLock final : public Counted<INetCfgLock> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE AcquireWriteLock(DWORD timeout, LPCWSTR client, LPWSTR* holder) override
    {
        netCfg->calls.push_back("AcquireWriteLock " + std::to_string(timeout) + " '" + narrow(client) + "'");
        // Any result but S_OK hands out a holder name, which the caller must free with
        // CoTaskMemFree. S_FALSE passes the SUCCEEDED macro, so a caller has to compare with S_OK
        // to notice the refusal.
        if (netCfg->lockResult != S_OK) {
            *holder = static_cast<LPWSTR>(CoTaskMemAlloc(8 * sizeof(WCHAR)));
            std::memcpy(*holder, L"other", 6 * sizeof(WCHAR));
        }
        return netCfg->lockResult;
    }
    HRESULT STDMETHODCALLTYPE ReleaseWriteLock() override
    {
        netCfg->calls.push_back("ReleaseWriteLock");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsWriteLocked(LPWSTR*) override { return E_NOTIMPL; }
};

// The root object: the lock comes from QueryInterface, the protocol class from QueryNetCfgClass.
// It accepts calls in any order; the tests enforce the order through the log.
class FakeNetCfg final : public Counted<INetCfg> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override
    {
        *out = nullptr;
        if (!IsEqualGUID(id, kLockId))
            return E_NOINTERFACE;
        *out = static_cast<INetCfgLock*>(new FakeLock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(PVOID) override { return log("Initialize"); }
    HRESULT STDMETHODCALLTYPE Uninitialize() override { return log("Uninitialize"); }
    HRESULT STDMETHODCALLTYPE Apply() override { return log("Apply"); }
    HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumComponents(const GUID*, IEnumNetCfgComponent**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR id, INetCfgComponent** component) override
    {
        netCfg->calls.push_back("FindComponent " + narrow(id));
        *component = nullptr;
        // Not found is S_FALSE with a null component, a success code, so a caller that tests only
        // for FAILED would go on with a null pointer.
        if (!netCfg->installed)
            return S_FALSE;
        *component = new FakeComponent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryNetCfgClass(const GUID* guid, REFIID id, void** out) override
    {
        *out = nullptr;
        if (!IsEqualGUID(*guid, kProtocolClass))
            return E_INVALIDARG;
        // The log tells two routes apart: installing asks for the setup interface directly,
        // uninstalling asks for the class and gets the setup from its QueryInterface.
        if (IsEqualGUID(id, kClassSetupId)) {
            netCfg->calls.push_back("QueryNetCfgClass protocols setup");
            *out = static_cast<INetCfgClassSetup*>(new FakeClassSetup);
        } else if (IsEqualGUID(id, kClassId)) {
            netCfg->calls.push_back("QueryNetCfgClass protocols class");
            *out = static_cast<INetCfgClass*>(new FakeClass);
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }

private:
    static HRESULT log(const char* call)
    {
        netCfg->calls.push_back(call);
        return S_OK;
    }
};

HRESULT createFakeNetCfg(INetCfg** out)
{
    netCfg->calls.push_back("create");
    *out = new FakeNetCfg;
    return S_OK;
}

class NetMonComponentTest : public ::testing::Test {
protected:
    void SetUp() override { netCfg = &state; }
    void TearDown() override
    {
        EXPECT_EQ(0, state.alive) << "a COM object was not released";
        netCfg = nullptr;
    }
    NetCfgState state;
    // Built before SetUp sets netCfg, so the constructor must not call the factory yet;
    // createFakeNetCfg would dereference null.
    NetMonComponent component{createFakeNetCfg};
};

} // namespace

TEST_F(NetMonComponentTest, PresentComponentIsLeftAlone)
{
    state.installed = true;
    // Starts as the opposite of the expected result, so the check below proves that
    // ensureInstalled writes it.
    bool installedNow = true;
    EXPECT_EQ(1, component.ensureInstalled(installedNow));
    EXPECT_FALSE(installedNow);
    EXPECT_EQ((std::vector<std::string>{"create", "Initialize", "FindComponent MS_NetMon", "Uninitialize"}),
              state.calls);
}

TEST_F(NetMonComponentTest, MissingComponentIsInstalledUnderTheWriteLock)
{
    bool installedNow = false;
    EXPECT_EQ(1, component.ensureInstalled(installedNow));
    EXPECT_TRUE(installedNow);
    // Two passes over separate objects: a look without the lock, then the change under it. The
    // lock is taken before Initialize and given back after Uninitialize, so the configuration is
    // open for changes only while the lock is held.
    EXPECT_EQ((std::vector<std::string>{"create", "Initialize", "FindComponent MS_NetMon", "Uninitialize",
                                        "create", "AcquireWriteLock 1000 ' '", "Initialize",
                                        "QueryNetCfgClass protocols setup",
                                        "Install MS_NetMon token 1 flags 2 upgrade 0", "Apply",
                                        "Uninitialize", "ReleaseWriteLock"}),
              state.calls);
}

TEST_F(NetMonComponentTest, LockHeldElsewhereFailsTheInstallation)
{
    state.lockResult = S_FALSE;
    bool installedNow = true;
    EXPECT_EQ(0, component.ensureInstalled(installedNow));
    EXPECT_FALSE(installedNow);
    EXPECT_FALSE(state.installed);
    // The refused lock is the last call: nothing is initialized afterwards, and a lock that was
    // not obtained is not released.
    EXPECT_EQ("AcquireWriteLock 1000 ' '", state.calls.back());
}

TEST_F(NetMonComponentTest, UninstallRemovesTheComponentOfItsClass)
{
    state.installed = true;
    component.uninstall();
    EXPECT_FALSE(state.installed);
    // Unlike the installation this takes one pass, with the lookup already under the lock, and the
    // component found there is the one handed to DeInstall.
    EXPECT_EQ((std::vector<std::string>{"create", "AcquireWriteLock 1000 ' '", "Initialize",
                                        "FindComponent MS_NetMon", "QueryNetCfgClass protocols class",
                                        "DeInstall component token 1", "Apply", "Uninitialize",
                                        "ReleaseWriteLock"}),
              state.calls);
}

// Wine's network configuration object exists but cannot find or install components: the frame path
// reports the component missing and the program goes on.
TEST(NetMonComponentWine, WinesNetworkConfigurationInstallsNothing)
{
    // Without a factory argument the component works with the system's own INetCfg.
    NetMonComponent component;
    bool installedNow = true;
    EXPECT_EQ(0, component.ensureInstalled(installedNow));
    EXPECT_FALSE(installedNow);
    component.uninstall();
}

} // namespace nivo
