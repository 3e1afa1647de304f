#include "capture/capture_manager.h"

#include "model/monitor_object.h"
#include "model/perf_counter_query.h"
#include "model/traffic_model.h"

#include <algorithm>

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
      classifier_(model, namer_, running_)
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
    const std::lock_guard<std::mutex> guard(adaptersLock_);
    running_ = false;
    started_ = true;
    if (services_.platform)
        services_.platform->startBinding();
    inventory_.enumerate();
    model_.setInventory(&inventory_);

    const EntriesByName entries = entriesByName(inventory_.entries());
    if (services_.platform) {
        bool installedNow = false;
        services_.platform->ensureFrameComponent(installedNow);
        if (installedNow)
            frameComponentInstalled_ = true;
        services_.platform->enumerateFrameCaptures(frameCaptures_);
    }
    const bool framesAttached = !attachFrameCaptures(frameCaptures_, entries).empty();
    if (services_.platform && (!framesAttached || services_.platform->namesInterfaces())) {
        services_.platform->enumeratePacketCaptures(packetCaptures_);
        attachPacketCaptures(packetCaptures_, entries);
    }

    followLinks();
    namer_.initialise(kNamerSources);
    hidden_.loadHiddenList();
    running_ = true;
}

// Built once per pass, so matching every capture by name costs one pass over the inventory.
CaptureManager::EntriesByName CaptureManager::entriesByName(const ObjectList<AdapterEntry>& entries)
{
    EntriesByName byName;
    for (AdapterEntry* entry = entries.first(); entry; entry = ObjectList<AdapterEntry>::next(entry))
        byName.emplace(entry->adapterName.str(), entry); // the first in list order wins, as in matching
    return byName;
}

std::vector<MonitorObject*> CaptureManager::attachFrameCaptures(ObjectList<FrameCapture>& found,
                                                                const EntriesByName& entries)
{
    std::vector<MonitorObject*> attached;
    for (FrameCapture* capture = found.first(); capture; capture = found.next(capture)) {
        AdapterEntry* entry = matchFrameCapture(*capture, entries);
        if (!entry)
            continue;
        MonitorObject* object = attach(*entry);
        if (!object)
            continue;
        object->netMonCapture = capture;
        object->captureCondition = capture;
        object->followsAdapterAddresses = !capture->interfaceName().empty();
        object->setLocalMac(capture->macAddress());
        model_.addObject(object);
        attached.push_back(object);
    }
    return attached;
}

std::vector<MonitorObject*> CaptureManager::attachPacketCaptures(ObjectList<PacketCapture>& found,
                                                                 const EntriesByName& entries)
{
    std::vector<MonitorObject*> attached;
    for (PacketCapture* capture = found.first(); capture; capture = found.next(capture)) {
        AdapterEntry* entry = matchPacketCapture(*capture, entries);
        if (!entry)
            continue;
        MonitorObject* object = attach(*entry);
        if (!object)
            continue;
        object->rawCapture = capture;
        object->captureCondition = capture;
        object->followsAdapterAddresses = !capture->interfaceName().empty();
        std::array<std::uint8_t, 4> address{};
        if (capture->ipv4Address(address))
            object->setLocalIpv4(address);
        object->localIpv6 = capture->ipv6Addresses();
        model_.addObject(object);
        attached.push_back(object);
    }
    return attached;
}

bool CaptureManager::namesAdapter(const std::vector<std::string>& names, const String& adapterName)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name == "all" || name == adapterName.str(); });
}

std::vector<std::pair<std::string, std::string>>
CaptureManager::expandAdapters(std::vector<std::string> names)
{
    const std::lock_guard<std::mutex> guard(adaptersLock_);
    expandOnArrival_ = std::move(names);
    std::vector<MonitorObject*> present;
    {
        SharedLock lock(model_.objects());
        model_.objects().forEach([&](MonitorObject& object) {
            if (object.adapter && (object.flags & kObjectCollapsed))
                present.push_back(&object);
        });
    }
    expandNamed(present);
    std::vector<std::pair<std::string, std::string>> waiting;
    for (const MonitorObject* object : present) {
        if (awaitingLink_.contains(object->adapter))
            waiting.emplace_back(object->adapter->adapterName.str(),
                                 inventory_.linkProblem(*object->adapter).str());
    }
    return waiting;
}

void CaptureManager::updateAdapters()
{
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(adaptersLock_);
        // Only captures matched by interface name can be told apart from the ones found at start.
        if (!started_ || !services_.platform || !services_.platform->namesInterfaces())
            return;
        AdapterInventory fresh(services_.adapters);
        if (!fresh.enumerate())
            return; // no reading: keep what is there rather than remove every adapter
        removeVanishedAdapters(entriesByName(fresh.entries()));
        adoptNewEntries(fresh);
        std::vector<MonitorObject*> arrivals = attachArrivals();
        followLinks();
        changed = !arrivals.empty();
        const std::vector<MonitorObject*> working = linkedAgain();
        arrivals.insert(arrivals.end(), working.begin(), working.end());
        changed |= expandNamed(arrivals);
    }
    if (changed && services_.panel)
        services_.panel->postRefresh();
}

// A socket on an interface set down gets no error, only silence: each capture is told by the system's
// reading whether its link works, so that it can say why it waits.
void CaptureManager::followLinks()
{
    SharedLock lock(model_.objects());
    model_.objects().forEach([this](MonitorObject& object) {
        if (!object.adapter)
            return;
        const String problem = inventory_.linkProblem(*object.adapter);
        if (object.netMonCapture)
            object.netMonCapture->setLinkProblem(problem);
        if (object.rawCapture)
            object.rawCapture->setLinkProblem(problem);
    });
}

// The objects awaiting expansion whose link works now.
std::vector<MonitorObject*> CaptureManager::linkedAgain()
{
    std::vector<MonitorObject*> working;
    if (awaitingLink_.empty())
        return working;
    SharedLock lock(model_.objects());
    model_.objects().forEach([&](MonitorObject& object) {
        if (object.adapter && awaitingLink_.contains(object.adapter) && (object.flags & kObjectCollapsed) &&
            inventory_.linkProblem(*object.adapter).empty())
            working.push_back(&object);
    });
    return working;
}

// The objects of adapters no longer present leave, with their captures and inventory entries.
void CaptureManager::removeVanishedAdapters(const EntriesByName& present)
{
    std::vector<AdapterEntry*> vanished;
    for (AdapterEntry* entry = inventory_.entries().first(); entry;
         entry = inventory_.entries().next(entry)) {
        if (!present.contains(entry->adapterName.str()))
            vanished.push_back(entry);
    }
    if (vanished.empty())
        return;
    std::vector<MonitorObject*> leaving;
    {
        SharedLock lock(model_.objects());
        model_.objects().forEach([&](MonitorObject& object) {
            if (object.adapter && std::ranges::find(vanished, object.adapter) != vanished.end())
                leaving.push_back(&object);
        });
    }
    for (MonitorObject* object : leaving)
        removeObject(*object);
    for (AdapterEntry* entry : vanished) {
        inventory_.entries().remove(entry);
        delete entry;
    }
}

void CaptureManager::removeObject(MonitorObject& object)
{
    {
        // The capture thread takes the shared lock per batch, so it is stopped outside the exclusive one.
        SharedLock lock(model_.objects());
        stopObjectCapture(object);
    }
    model_.objects().remove(&object); // waits for the panel and every other reader
    attachedEntries_.erase(object.adapter);
    awaitingLink_.erase(object.adapter);
    if (object.rawCapture && packetCaptures_.remove(object.rawCapture))
        delete object.rawCapture;
    if (object.netMonCapture && frameCaptures_.remove(object.netMonCapture))
        delete object.netMonCapture;
    object.items.clear();
    delete &object;
}

// Entries of interfaces the inventory does not know yet move over from the fresh reading.
void CaptureManager::adoptNewEntries(AdapterInventory& fresh)
{
    const EntriesByName known = entriesByName(inventory_.entries());
    AdapterEntry* entry = fresh.entries().first();
    while (entry) {
        AdapterEntry* following = fresh.entries().next(entry);
        if (!known.contains(entry->adapterName.str())) {
            fresh.entries().remove(entry);
            inventory_.entries().prepend(entry);
        }
        entry = following;
    }
}

// Objects for the interfaces in use that have none: new ones, and known ones that came into use (an
// interface made down and without addresses, then configured).
std::vector<MonitorObject*> CaptureManager::attachArrivals()
{
    EntriesByName waiting = entriesByName(inventory_.entries());
    std::erase_if(waiting, [this](const auto& named) { return attachedEntries_.contains(named.second); });
    if (waiting.empty())
        return {};
    ObjectList<FrameCapture> frames;
    ObjectList<PacketCapture> packets;
    services_.platform->enumerateFrameCaptures(frames);
    services_.platform->enumeratePacketCaptures(packets);
    std::vector<MonitorObject*> arrivals = attachFrameCaptures(frames, waiting);
    const std::vector<MonitorObject*> byPacket = attachPacketCaptures(packets, waiting);
    arrivals.insert(arrivals.end(), byPacket.begin(), byPacket.end());
    // The captures now in use are kept; the others are deleted.
    for (MonitorObject* object : arrivals) {
        if (object->netMonCapture && frames.remove(object->netMonCapture))
            frameCaptures_.append(object->netMonCapture);
        if (object->rawCapture && packets.remove(object->rawCapture))
            packetCaptures_.append(object->rawCapture);
    }
    frames.clear(); // a list does not delete its members when it goes
    packets.clear();
    return arrivals;
}

// The caller holds adaptersLock_, so the objects stay. True when one was expanded.
bool CaptureManager::expandNamed(const std::vector<MonitorObject*>& objects)
{
    bool expanded = false;
    for (MonitorObject* object : objects) {
        if (!namesAdapter(expandOnArrival_, object->adapter->adapterName))
            continue;
        awaitingLink_.erase(object->adapter);
        String failure;
        bool started = false;
        {
            SharedLock lock(model_.objects());
            started = startBackend(*object, failure);
            if (started)
                object->flags &= ~kObjectCollapsed;
        }
        expanded |= started;
        if (started)
            continue;
        // An interface is made, addressed and switched on in separate steps, each a notice of its own:
        // a capture that failed on a link not yet working is tried again once it works.
        if (!inventory_.linkProblem(*object->adapter).empty())
            awaitingLink_.insert(object->adapter);
        else
            showStartFailure(failure);
    }
    return expanded;
}

// A capture that names its interface belongs to the entry of that name, with or without addresses.
AdapterEntry* CaptureManager::entryNamed(const String& name, const EntriesByName& entries)
{
    const auto found = entries.find(name.str());
    return found == entries.end() ? nullptr : found->second;
}

// By name; otherwise the first entry with the capture's MAC that has a first IPv4 address.
AdapterEntry* CaptureManager::matchFrameCapture(const FrameCapture& capture, const EntriesByName& entries)
{
    const String name = capture.interfaceName();
    if (!name.empty())
        return entryNamed(name, entries);
    const auto mac = capture.macAddress();
    String address;
    for (AdapterEntry* entry = inventory_.entries().first(); entry;
         entry = inventory_.entries().next(entry)) {
        if (entry->mac == mac && inventory_.getIpv4Address(*entry, 0, address))
            return entry;
    }
    return nullptr;
}

// By name; otherwise the first entry holding the capture's bound address.
AdapterEntry* CaptureManager::matchPacketCapture(const PacketCapture& capture, const EntriesByName& entries)
{
    const String name = capture.interfaceName();
    if (!name.empty())
        return entryNamed(name, entries);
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
    if (!attachedEntries_.insert(&entry).second)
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
    String failure;
    if (startBackend(object, failure))
        return true;
    showStartFailure(failure);
    return false;
}

// `failure`: the reason the last backend tried gave, empty when it lacked the right to capture.
bool CaptureManager::startBackend(MonitorObject& object, String& failure)
{
    failure.clear();
    if (object.netMonCapture) {
        if (object.netMonCapture->start(classifier_, object) == 1)
            return true;
        failure = object.netMonCapture->startFailure();
    }
    if (object.rawCapture) {
        if (object.rawCapture->start(classifier_, object) == 1)
            return true;
        failure = object.rawCapture->startFailure();
    }
    return false;
}

void CaptureManager::showStartFailure(const String& failure)
{
    if (!services_.messages)
        return;
    if (services_.legacySystem) {
        services_.messages->showWarning(kMessageLegacySystem);
    } else if (failure.empty()) {
        services_.messages->showWarning(kMessageNoRights);
    } else {
        String text(kMessageStartFailed);
        text.append(failure.c_str());
        services_.messages->showWarning(text.c_str());
    }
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
    String failure;
    {
        const std::lock_guard<std::mutex> guard(adaptersLock_);
        SharedLock lock(model_.objects());
        MonitorObject* object = model_.objects().first();
        for (std::uint32_t i = 0; object && i < index; ++i)
            object = model_.objects().next(object);
        if (object) {
            found = true;
            awaitingLink_.erase(object->adapter); // the user's click decides from now on
            if (object->isMeter()) {
                // meters cannot be expanded
            } else if (object->flags & kObjectCollapsed) {
                if (startBackend(*object, failure))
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
        showStartFailure(failure);
    if (found && services_.panel)
        services_.panel->refreshPanel();
}

void CaptureManager::collapseAll()
{
    const std::lock_guard<std::mutex> guard(adaptersLock_);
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
    const std::lock_guard<std::mutex> guard(adaptersLock_);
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
    attachedEntries_.clear();
    awaitingLink_.clear();
    inventory_.clear();
    namer_.clear();
    if (services_.platform)
        services_.platform->stopBinding();
}

} // namespace nivo
