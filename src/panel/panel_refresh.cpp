/*
 * Keeps the shown page in step with the model. refreshPanel compares the model's layout signature
 * with the last one; when it differs, or when forced, rebuild writes a new page and sizes the
 * window. patchPage then writes names, rates and pictures into the elements, and attachGraphs
 * gives the graph elements their painters. Patching has to come first, because attachGraphs reads
 * each identity from the class name that patchPage writes.
 */
#include "panel/panel_refresh.h"

#include "base/code_page.h"
#include "base/text_format.h"
#include "model/adapter_inventory.h"
#include "model/hidden_item_list.h"
#include "model/traffic_model.h"
#include "panel/panel_element_ids.h"

namespace nivo {

namespace {

constexpr std::size_t kTitleNameBytes = 15;
constexpr const char* kResourceUrl = "res://Nivo.exe/";

String picture(const char* name)
{
    String url(kResourceUrl);
    url.append(name);
    return url;
}

// Each element is looked up and checked by itself, so one that the page lacks is skipped and the
// others are still written.
void patchItem(PanelDocument& document, const TrafficItem& item, std::uint32_t slot, const ItemRowIds& ids)
{
    if (auto name = document.element(ids.name.c_str(), 0))
        name->setText(item.name.c_str());
    if (auto up = document.element(ids.up.c_str(), 0)) {
        up->setText(formatRate(item.history[slot].up).c_str());
        up->setTitle("Up");
    }
    if (auto down = document.element(ids.down.c_str(), 0)) {
        down->setText(formatRate(item.history[slot].down).c_str());
        down->setTitle("Down");
    }
    // The graphs share one id, so the row number selects among them: position 2 takes the third.
    // This holds only while each item block contains exactly one such graph.
    if (auto graph = document.element(kItemGraphId, ids.position))
        graph->setClassName(graphClass(item.id).c_str());
}

void patchObject(PanelDocument& document, const MonitorObject& object, const String& title,
                 std::uint32_t slot, const ObjectRowIds& ids)
{
    const bool disk = (object.flags & kObjectDisk) != 0;
    const bool cpu = (object.flags & kObjectCpu) != 0;
    const bool meter = disk || cpu;
    const bool collapsed = (object.flags & kObjectCollapsed) != 0;
    const HistorySlot& rates = object.history[slot];

    if (auto name = document.element(ids.name.c_str(), 0))
        name->setText(title.c_str());
    if (auto up = document.element(ids.up.c_str(), 0)) {
        // An expanded object leaves its own rate blank, as its item rows show theirs.
        up->setText(collapsed ? formatRate(rates.up).c_str() : "");
        up->setTitle(disk ? "Write" : "Up");
    }
    if (auto down = document.element(ids.down.c_str(), 0)) {
        String text;
        // The CPU's load is kept in the `down` value as a percentage, not a rate, and is shown in
        // either state: 37 gives "37 %".
        if (cpu)
            text.format("%u %%", rates.down);
        else if (collapsed)
            text = formatRate(rates.down);
        down->setText(text.c_str());
        down->setTitle(disk ? "Read" : cpu ? "CPU Usage" : "Down");
    }
    if (auto whole = document.element(ids.whole.c_str(), 0)) {
        // Meters do not invite a click: they get the plain cursor and an empty title.
        whole->setCursor(meter ? "default" : "hand");
        whole->setTitle(meter ? "" : collapsed ? "Click to expand" : "Click to collapse");
    }
    if (auto icon = document.element(ids.picture.c_str(), 0)) {
        const char* name = disk        ? "IDR_DISK"
                           : cpu       ? "IDR_CPU"
                           : collapsed ? "IDR_ADAPTER"
                                       : "IDR_ADAPTER_EXPANDED";
        icon->setImageSource(picture(name).c_str());
    }
    if (auto legend = document.element(ids.upDown.c_str(), 0))
        legend->setImageSource(picture(meter ? "IDR_UP_DOWN_EMPTY" : "IDR_UP_DOWN").c_str());
    // An expanded adapter names no object ("0"): its items show the graphs.
    if (auto graph = document.element(kObjectGraphId, ids.position))
        graph->setClassName(graphClass(collapsed ? object.id : 0).c_str());
}

// Gives the k-th element with `id` a painter for `kind` when its class names something alive.
template <typename FindCookie>
void attachTo(PanelDocument& document, const char* id, GraphTarget::Kind kind, FindCookie&& findCookie)
{
    // Counts up until a lookup finds no element. A class that is no identity, or one that matches
    // nothing in the model, only skips that element, so the later ones still get their painters.
    for (std::uint32_t k = 0;; ++k) {
        const auto element = document.element(id, k);
        if (!element)
            return;
        std::uint32_t identity = 0;
        if (!parseIdentity(element->className().c_str(), identity))
            continue;
        std::uint32_t* cookie = findCookie(identity);
        if (!cookie)
            continue;
        // The old painter is removed before its cookie is overwritten, since the cookie is what
        // removes it. A failed attachment stores 0, which the next pass reads as no painter.
        if (*cookie != 0)
            element->removeBehavior(*cookie);
        *cookie = element->addBehavior(GraphTarget{kind, identity});
    }
}

} // namespace

// Zero gives an empty text, so idle rows stay blank. Otherwise the unit is shortened and
// completed: a size written "12 KByte" would become "12 KB/s".
String formatRate(std::uint32_t bytesPerSecond)
{
    if (bytesPerSecond == 0)
        return {};
    String text = formatByteSize(bytesPerSecond);
    text.replaceAll("yte", "");
    text.append("/s");
    return text;
}

// Keeps as many whole characters as fit into maxBytes. With a limit of 15, fourteen one-byte
// characters followed by a two-byte one are cut to 14 bytes, because the last would end at 16.
// charLength must return at least 1 here, or the loop would not advance.
void cutAtCharacter(String& text, std::size_t maxBytes)
{
    std::size_t end = 0;
    while (end < text.length()) {
        const std::size_t next = end + charLength(text.c_str() + end);
        if (next > maxBytes)
            break;
        end = next;
    }
    text.truncate(end);
}

namespace {

// Why an expanded adapter's capture waits for its interface, empty when it captures.
String waitingReason(const MonitorObject& object)
{
    // A collapsed object, or one without a capture condition, has nothing to wait for.
    if (!object.isExpanded() || !object.captureCondition)
        return {};
    return object.captureCondition->waitingReason();
}

} // namespace

String objectTitle(const MonitorObject& object, const String& externalAddress, std::uint32_t flags)
{
    if (object.flags & kObjectDisk)
        return {"Disk"};
    if (object.flags & kObjectCpu)
        return {"CPU"};
    String name = object.adapter ? object.adapter->connectionName : String();
    // The longer phrase comes before the word it contains; the other way round, "Network
    // Connection" would leave "Network" behind.
    for (const char* noise : {"Network Connection", "Connection", "网络适配器", "Adapter"})
        name.replaceAll(noise, "");
    // Words taken from the middle leave double spaces: "Wireless Adapter 2" becomes "Wireless  2"
    // and then "Wireless 2". The loop repeats because one pass over a longer run can leave another
    // pair.
    while (name.find("  ") != String::npos)
        name.replaceAll("  ", " ");
    // Only the name is shortened; the address and the waiting reason are added afterwards in full.
    cutAtCharacter(name, kTitleNameBytes);
    // While the external address is unknown, the object's own address is shown even with the
    // option set.
    const bool internet = (flags & option_flag::kShowInternetAddress) && !externalAddress.empty();
    String title;
    title.format("%s %s", name.c_str(), internet ? externalAddress.c_str() : object.addressText.c_str());
    const String waiting = waitingReason(object);
    if (!waiting.empty()) {
        String reason;
        reason.format(" (%s)", waiting.c_str());
        title.append(reason.c_str());
    }
    return title;
}

void patchPage(TrafficModel& model, HiddenItemList* hidden, std::uint32_t flags, PanelDocument& document)
{
    SharedLock lock(model.objects());
    // Read once, so that all rows show the same slot of their histories.
    const std::uint32_t slot = model.lastCompletedSlot();
    forEachPageRow(
        model, hidden,
        [&](std::uint32_t, const MonitorObject&, std::uint32_t c, const TrafficItem& item) {
            patchItem(document, item, slot, ItemRowIds(c));
        },
        [&](std::uint32_t n, const MonitorObject& object) {
            patchObject(document, object, objectTitle(object, model.externalAddress(), flags), slot,
                        ObjectRowIds(n));
        });
}

// Reads the leading upper-case hexadecimal digits and stops at the first other character: "1F row"
// gives 31. Null, an empty text or one that starts otherwise returns false with `id` set to 0.
// Lower-case letters are not digits here, so "1f" gives 1.
bool parseIdentity(const char* text, std::uint32_t& id)
{
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; text && *text; ++text, ++digits) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the 64-bit value cannot overflow before the test:
        // "100000000" fails at its ninth digit. `id` is left unchanged then.
        if (value > 0xFFFFFFFFu)
            return false; // more than 32 bits names nothing of ours
    }
    id = static_cast<std::uint32_t>(value);
    return digits > 0;
}

void attachGraphs(TrafficModel& model, PanelDocument& document)
{
    // The searches below return pointers to cookies inside the model's entries, and attachTo
    // writes through them, so the lock has to last until both calls are done.
    SharedLock lock(model.objects());
    auto& objects = model.objects();
    attachTo(document, kItemGraphId, GraphTarget::Kind::Item, [&](std::uint32_t id) -> std::uint32_t* {
        for (MonitorObject* object = objects.first(); object; object = objects.next(object)) {
            for (TrafficItem* item = object->items.first(); item; item = object->items.next(item)) {
                if (item->id == id)
                    return &item->graphCookie;
            }
        }
        return nullptr;
    });
    attachTo(document, kObjectGraphId, GraphTarget::Kind::Object, [&](std::uint32_t id) -> std::uint32_t* {
        for (MonitorObject* object = objects.first(); object; object = objects.next(object)) {
            if (object->id == id)
                return &object->graphCookie;
        }
        return nullptr;
    });
}

bool PanelRefresh::refreshPanel(bool force, std::uint32_t flags, PanelDocument& document, PanelSizing& sizing)
{
    // Held over all steps, so that the signature, the page and the patched rows describe the same
    // state. buildPage, patchPage and attachGraphs take it again inside, so it has to nest on one
    // thread.
    SharedLock lock(model_.objects());
    std::vector<std::int32_t> signature = model_.layoutSignature(hidden_);
    // The first refresh has no signature to compare with and therefore rebuilds.
    const bool unchanged = !force && hasSignature_ && signature == lastSignature_;
    // Kept even when the rebuild below fails: only a new change or a forced refresh rebuilds again.
    lastSignature_ = std::move(signature);
    hasSignature_ = true;
    if (!unchanged && !rebuild(force, flags, document, sizing))
        return false;
    patchPage(model_, hidden_, flags, document);
    attachGraphs(model_, document);
    return true;
}

bool PanelRefresh::rebuild(bool force, std::uint32_t flags, PanelDocument& document, PanelSizing& sizing)
{
    String page;
    // The text is complete before the document is touched, so a missing template leaves the shown
    // page standing.
    if (!buildPage(model_, hidden_, templates_, flags, page))
        return false;
    if (!document.write(page))
        return false;
    const auto main = document.element(kMainElementId, 0);
    std::int32_t width = 0;
    std::int32_t height = 0;
    // A page whose size cannot be read still counts as rebuilt: the window is not resized, and
    // patching goes on.
    if (!main || !main->renderedSize(width, height))
        return true;
    height += 1; // the page's bottom border
    // The control fills the window from its origin: right is the width, bottom the height.
    sizing.setControlRect(0, 0, width, height); // NOLINT(readability-suspicious-call-argument)
    // Both ways get the size with the border included: a table rendered at 300 by 200 gives 300 by
    // 201.
    if (force)
        sizing.sizeHiddenWindow(width, height);
    else
        sizing.resizePanel(width, height);
    return true;
}

} // namespace nivo
