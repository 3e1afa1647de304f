#include "capture/capture_manager.h"

#include "model/monitor_object.h"
#include "model/perf_counter_query.h"
#include "model/traffic_model.h"

namespace nivo {

namespace {

constexpr const char* kCounterObject = "网络适配器";
constexpr const char* kReceivedCounter = "接收字节数/秒";
constexpr const char* kSentCounter = "发送字节数/秒";
constexpr std::uint32_t kNetworkInterfaceIndex = 510;
constexpr std::uint32_t kBytesReceivedIndex = 264;
constexpr std::uint32_t kBytesSentIndex = 506;

} // namespace

CaptureManager::CaptureManager(TrafficModel& model, const CaptureServices& services, Clock& clock)
    : model_(model), services_(services), inventory_(services.adapters),
      namer_(clock, services.owners, services.processNames), hidden_(services.settings),
      classifier_(model, namer_, namerLock_, running_)
{
}

CaptureManager::~CaptureManager()
{
    stop();
    if (frameComponentInstalled_ && services_.platform)
        services_.platform->removeFrameComponent();
}

String CaptureManager::counterInstanceName(const String& description)
{
    // The three are ASCII below 0x40, so they can never be the trail byte of a double-byte character.
    String instance = description;
    instance.replaceChar('(', '[');
    instance.replaceChar(')', ']');
    instance.replaceChar('#', '_');
    return instance;
}

void CaptureManager::start()
{
    running_ = false;
    started_ = true;
    if (services_.platform)
        services_.platform->startBinding();
    inventory_.enumerate();
    model_.setInventory(&inventory_);

    if (attachFrameCaptures() == 0)
        attachPacketCaptures();

    {
        CriticalSectionLock naming(namerLock_);
        namer_.initialise(kNamerSources);
    }
    hidden_.loadHiddenList();
    running_ = true;
}

int CaptureManager::attachFrameCaptures()
{
    if (!services_.platform)
        return 0;
    bool installedNow = false;
    services_.platform->ensureFrameComponent(installedNow);
    if (installedNow)
        frameComponentInstalled_ = true;
    services_.platform->enumerateFrameCaptures(frameCaptures_);
    int attached = 0;
    for (FrameCapture* capture = frameCaptures_.first(); capture; capture = frameCaptures_.next(capture)) {
        AdapterEntry* entry = matchFrameCapture(*capture);
        if (!entry)
            continue;
        MonitorObject* object = attach(*entry);
        if (!object)
            continue;
        object->netMonCapture = capture;
        object->hasLocalMac = true;
        object->localMac = capture->macAddress();
        model_.addObject(object);
        ++attached;
    }
    return attached;
}

int CaptureManager::attachPacketCaptures()
{
    if (!services_.platform)
        return 0;
    services_.platform->enumeratePacketCaptures(packetCaptures_);
    int attached = 0;
    for (PacketCapture* capture = packetCaptures_.first(); capture; capture = packetCaptures_.next(capture)) {
        AdapterEntry* entry = matchPacketCapture(*capture);
        if (!entry)
            continue;
        MonitorObject* object = attach(*entry);
        if (!object)
            continue;
        object->rawCapture = capture;
        object->hasLocalIpv4 = capture->ipv4Address(object->localIpv4);
        object->localIpv6 = capture->ipv6Addresses();
        model_.addObject(object);
        ++attached;
    }
    return attached;
}

AdapterEntry* CaptureManager::matchFrameCapture(const FrameCapture& capture)
{
    const auto mac = capture.macAddress();
    String address;
    for (AdapterEntry* entry = inventory_.entries().first(); entry;
         entry = inventory_.entries().next(entry)) {
        if (entry->mac == mac && inventory_.getIpv4Address(*entry, 0, address))
            return entry;
    }
    return nullptr;
}

AdapterEntry* CaptureManager::matchPacketCapture(const PacketCapture& capture)
{
    const String bound = capture.addressText();
    if (bound.empty())
        return nullptr;
    String address;
    for (AdapterEntry* entry = inventory_.entries().first(); entry;
         entry = inventory_.entries().next(entry)) {
        for (std::uint32_t n = 0; inventory_.getIpv4Address(*entry, n, address); ++n) {
            if (address == bound)
                return entry;
        }
    }
    return nullptr;
}

bool CaptureManager::hasObjectFor(const AdapterEntry& entry)
{
    SharedLock lock(model_.objects());
    for (MonitorObject* object = model_.objects().first(); object; object = model_.objects().next(object)) {
        if (object->adapter == &entry)
            return true;
    }
    return false;
}

std::unique_ptr<PerfCounterQuery>
CaptureManager::openCounter(const char* counterName, std::uint32_t counterIndex, const String& instance)
{
    if (!services_.counters)
        return nullptr;
    auto query = services_.counters->createQuery();
    if (query && !query->openByName(kCounterObject, counterName, instance.c_str()))
        query->openByIndex(kNetworkInterfaceIndex, counterIndex, instance.c_str());
    return query;
}

// A new object for the entry, with its counters open; the caller binds the backend and inserts it.
// None when the adapter already has an object (an adapter with several addresses gets one object,
// bound to the first capture that matched it).
MonitorObject* CaptureManager::attach(AdapterEntry& entry)
{
    if (hasObjectFor(entry))
        return nullptr;
    auto* object = new MonitorObject;
    object->adapter = &entry;
    const String instance = counterInstanceName(entry.description);
    object->downCounter = openCounter(kReceivedCounter, kBytesReceivedIndex, instance);
    object->upCounter = openCounter(kSentCounter, kBytesSentIndex, instance);
    object->flags = kObjectCollapsed;
    return object;
}

bool CaptureManager::startObjectCapture(MonitorObject& object)
{
    if (startBackend(object))
        return true;
    showStartFailure();
    return false;
}

bool CaptureManager::startBackend(MonitorObject& object)
{
    if (object.netMonCapture && object.netMonCapture->start(classifier_, object) == 1)
        return true;
    return object.rawCapture && object.rawCapture->start(classifier_, object) == 1;
}

void CaptureManager::showStartFailure()
{
    if (services_.messages)
        services_.messages->showWarning(services_.legacySystem ? kMessageLegacySystem : kMessageNoRights);
}

// A member beside startObjectCapture, though it needs only the object's own backends.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void CaptureManager::stopObjectCapture(MonitorObject& object)
{
    if (object.rawCapture)
        object.rawCapture->stop();
    if (object.netMonCapture)
        object.netMonCapture->stop();
}

void CaptureManager::toggleExpand(std::uint32_t index)
{
    bool found = false;
    bool startFailed = false;
    {
        SharedLock lock(model_.objects());
        MonitorObject* object = model_.objects().first();
        for (std::uint32_t i = 0; object && i < index; ++i)
            object = model_.objects().next(object);
        if (object) {
            found = true;
            if (object->isMeter()) {
                // meters cannot be expanded
            } else if (object->flags & kObjectCollapsed) {
                if (startBackend(*object))
                    object->flags &= ~kObjectCollapsed;
                else
                    startFailed = true;
            } else {
                stopObjectCapture(*object);
                object->flags |= kObjectCollapsed;
            }
        }
    }
    // The message box dispatches messages until it is answered, so it is shown without the lock: an
    // Exit chosen meanwhile stops the capture under the exclusive lock, which would wait for the shared
    // lock held on this very thread.
    if (startFailed)
        showStartFailure();
    if (found && services_.panel)
        services_.panel->refreshPanel();
}

void CaptureManager::collapseAll()
{
    SharedLock lock(model_.objects());
    model_.objects().forEach([this](MonitorObject& object) {
        if (object.isExpanded()) {
            stopObjectCapture(object);
            object.flags |= kObjectCollapsed;
        }
    });
}

void CaptureManager::stop()
{
    if (!started_)
        return;
    started_ = false;
    {
        SharedLock lock(model_.objects());
        running_ = false;
        model_.objects().forEach([this](MonitorObject& object) { stopObjectCapture(object); });
    }
    hidden_.saveHiddenList();
    hidden_.clear();
    // The objects live on until the model stops; they must not keep pointing at what goes away here.
    // This also waits for any charge still in progress on a capture thread.
    model_.detachAdapters();
    model_.setInventory(nullptr);
    packetCaptures_.clear();
    frameCaptures_.clear();
    inventory_.clear();
    {
        CriticalSectionLock naming(namerLock_);
        namer_.clear();
    }
    if (services_.platform)
        services_.platform->stopBinding();
}

} // namespace nivo
