/*
 * Turns the adapter blobs that Network Monitor lists into capture objects and carries their frames
 * to a sink. Enumeration gives each listed blob to a NetMonCapture, which reads the adapter's
 * address at once but connects only in start. Network Monitor then calls the static callback,
 * which finds the object through the user context given to Connect and walks the frame table into
 * the sink. stop undoes start, and also serves its failure path and the destructor.
 */
#include "capture/net_mon_capture.h"

#include "capture/net_mon_frames.h"

#include <cstring>

namespace nivo {

static_assert(sizeof(NetMonUpdateEvent) == NetMonUpdateEvent::kSize, "the event is passed by value");
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(NetMonNetworkInfo) == 114, "packed 32-bit network information");
#else
static_assert(sizeof(NetMonNetworkInfo) == 116, "64-bit network information");
#endif

namespace {

// Descriptors as the running build lays them out: packed on 32 bits, naturally aligned on 64.
#if defined(__i386__) || defined(_M_IX86)
constexpr FrameTableLayout kNativeFrameTable = kFrameTable32;
#else
constexpr FrameTableLayout kNativeFrameTable = kFrameTable64;
#endif

// Copies instead of dereferencing, because a packed offset such as 22 is not a multiple of the
// 4-byte pointer size.
template <typename T> T readAt(const NetMonUpdateEvent& event, std::size_t offset)
{
    T value;
    std::memcpy(&value, event.bytes + offset, sizeof value);
    return value;
}

} // namespace

NetMonCapture::NetMonCapture(NetMonBlob blob, const NetMonFunctions& functions)
    : blob_(blob), functions_(functions)
{
    // When the function is missing or fails, mac_ keeps its zeros and the capture is still made.
    NetMonNetworkInfo info{};
    if (functions_.getNetworkInfo && functions_.getNetworkInfo(blob_, &info) == 0)
        std::memcpy(mac_.data(), info.currentAddress, mac_.size());
}

NetMonCapture::~NetMonCapture()
{
    stop();
    if (blob_ && functions_.destroyBlob)
        functions_.destroyBlob(blob_);
}

int NetMonCapture::start(CaptureSink& sink, MonitorObject& context)
{
    // A second start on a running capture reports success but keeps the first sink and context.
    if (capture_)
        return 1;
    // Both are set before Connect and Start, since frames may arrive on the other thread before
    // start has returned.
    sink_ = &sink;
    context_ = &context;
    com_.emplace(ComThreading::SingleThreaded);
    void* created = nullptr;
    if (functions_.createInterface && functions_.createInterface(blob_, kRealTimeCaptureId, &created) == 0 &&
        created) {
        capture_ = static_cast<RealTimeCapture*>(created);
        if (SUCCEEDED(capture_->Connect(
                blob_, nullptr, reinterpret_cast<void*>(&NetMonCapture::framesCallback), this, nullptr)) &&
            SUCCEEDED(capture_->Start()))
            return 1;
    }
    // Works however far the attempt got: an interface that was created is released and capture_ is
    // null again, so start can be retried.
    stop();
    return 0;
}

void NetMonCapture::stop()
{
    if (capture_) {
        capture_->Stop();
        capture_->Disconnect();
        capture_->Release();
        capture_ = nullptr;
    }
    // Comes after the Release above, because the interface must not outlive its COM apartment.
    com_.reset();
}

DWORD WINAPI NetMonCapture::framesCallback(NetMonUpdateEvent event)
{
    auto* capture = readAt<NetMonCapture*>(event, NetMonUpdateEvent::kUserContext);
    const auto* table = readAt<const std::uint8_t*>(event, NetMonUpdateEvent::kFrameTable);
    if (capture)
        capture->deliver(table);
    return 0;
}

void NetMonCapture::deliver(const std::uint8_t* table)
{
    walkFrameTable(table, kNativeFrameTable, [this](const FrameRecord& record) {
        if (sink_ && context_)
            sink_->onFrame(reinterpret_cast<const std::uint8_t*>(record.frame), record.length,
                           record.isEthernetII, *context_);
    });
}

bool enumerateNetMonCaptures(ObjectList<FrameCapture>& captures, const NetMonFunctions& functions)
{
    if (!functions.complete())
        return false;
    NetMonBlob filter = nullptr;
    if (functions.createBlob(&filter) != 0)
        return false;
    NetMonBlobTable* table = nullptr;
    // The chain ends at the first failure, so the table is read only when both filter settings and
    // the listing succeeded.
    const bool listed = functions.setBoolInBlob(filter, "NPP", "Config", "IRTC", TRUE) == 0 &&
                        functions.setBoolInBlob(filter, "NPP", "Finder", "Specials", TRUE) == 0 &&
                        functions.getBlobTable(filter, &table) == 0 && table;
    bool any = false;
    if (listed) {
        // Each capture takes over its blob, so nothing of the table is left to destroy.
        for (DWORD i = 0; i < table->count; ++i) {
            // Prepending reverses the order: blobs 0, 1, 2 stand in the list as 2, 1, 0.
            captures.prepend(new NetMonCapture(table->blobs[i], functions));
            any = true;
        }
        GlobalFree(table);
    }
    functions.destroyBlob(filter);
    return any;
}

} // namespace nivo
