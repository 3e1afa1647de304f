/*
 * Turns changes of the recorded page into JSON operations and hands them to the streams of the
 * open pages. During an Update, write(), changed() and behaviorAdded() queue operations in
 * pending_; its end calls sendPending(), which joins them into one batch for broadcast(). The last
 * graph operations are also kept in graphs_, so that openPage() can start a new stream with the
 * complete state. lock_ covers all of this and is not recursive: a thread inside an Update must
 * not call the public methods that take it.
 */
#include "web/web_panel_document.h"

#include "panel/graph_points.h"
#include "web/json_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace nivo {

namespace {

constexpr const char* kResourceUrl = "res://Nivo.exe/";
constexpr const char* kPictureUrl = "/res/";

// Parsing stops at the first character that is no digit, so "120px" gives 120; an empty value
// gives 0.
std::int32_t pixels(const std::string& value)
{
    return static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

// Flattens the points: (0,5) and (1,7) become [0,5,1,7]. A list longer than its bracket already
// holds a point and needs a comma.
std::string pointList(const std::array<GraphPoint, kGraphPoints>& points)
{
    std::string list = "[";
    for (const GraphPoint& point : points) {
        if (list.size() > 1)
            list += ',';
        list += std::to_string(point.x) + ',' + std::to_string(point.y);
    }
    return list + ']';
}

std::string elementKey(const std::string& id, std::uint32_t position)
{
    return jsonString(id) + ',' + std::to_string(position);
}

} // namespace

WebPanelDocument::WebPanelDocument(TrafficModel& model, std::string pictureQuery)
    : model_(model), pictureQuery_(std::move(pictureQuery))
{
}

std::string WebPanelDocument::browserUrls(const std::string& text) const
{
    std::string out;
    std::size_t done = 0;
    const std::size_t prefix = std::strlen(kResourceUrl);
    for (std::size_t at = text.find(kResourceUrl); at != std::string::npos;
         at = text.find(kResourceUrl, done)) {
        std::size_t end = at + prefix;
        while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        out.append(text, done, at - done);
        out += kPictureUrl;
        out.append(text, at + prefix, end - at - prefix);
        out += pictureQuery_;
        done = end;
    }
    out += text.substr(done);
    return out;
}

bool WebPanelDocument::write(const String& page)
{
    if (!HtmlPanelDocument::write(page))
        return false;
    // The new page replaces whatever the earlier operations of this update did.
    pending_.clear();
    // Graphs of the replaced page must go too, or snapshot() would replay them on the new one.
    graphs_.clear();
    pending_.push_back("[\"page\"," + jsonString(browserUrls(page.str())) + ']');
    return true;
}

// A null `attribute` means that the text changed. An attribute the element lacks is sent as an
// empty string.
void WebPanelDocument::changed(const Element& element, std::uint32_t position, const char* attribute)
{
    const std::string key = elementKey(element.id, position);
    if (!attribute) {
        pending_.push_back("[\"text\"," + key + ',' + jsonString(element.text.value_or("")) + ']');
        return;
    }
    const std::string* value = element.attribute(attribute);
    pending_.push_back("[\"attr\"," + key + ',' + jsonString(attribute) + ',' +
                       jsonString(browserUrls(value ? *value : std::string())) + ']');
}

void WebPanelDocument::behaviorAdded(const Element& element, std::uint32_t position, const Behavior& behavior)
{
    const GraphBounds bounds{0, 0, pixels(element.styleValue("width")), pixels(element.styleValue("height"))};
    GraphLines lines;
    if (!graphLinesOf(model_, behavior.target, bounds, lines))
        return;
    std::string operation = "[\"graph\"," + elementKey(element.id, position) + ',' +
                            (lines.hasUp ? "true," : "false,") + pointList(lines.down) + ',' +
                            pointList(lines.up) + ']';
    // A later graph for the same element replaces the kept one, while pending_ still carries both
    // in order.
    graphs_[{element.id, position}] = operation;
    pending_.push_back(std::move(operation));
}

// The page comes first because the graph operations address elements in it.
std::string WebPanelDocument::snapshot()
{
    std::string message = "[[\"page\"," + jsonString(browserUrls(render())) + ']';
    for (const auto& [key, operation] : graphs_)
        message += ',' + operation;
    return message + ']';
}

// Runs in the body of ~Update, before its guard_ member is destroyed, so lock_ is still held.
void WebPanelDocument::sendPending()
{
    if (pending_.empty())
        return;
    std::string batch = "[";
    for (const std::string& operation : pending_) {
        if (batch.size() > 1)
            batch += ',';
        batch += operation;
    }
    pending_.clear();
    broadcast(batch + ']');
}

// The caller holds lock_.
void WebPanelDocument::broadcast(const std::string& message)
{
    // A full queue ends its stream; ended streams are let go here.
    for (const auto& page : pages_)
        page->push(message);
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [](const auto& page) { return page->ended(); }),
                 pages_.end());
}

std::string WebPanelDocument::currentPage()
{
    std::lock_guard<std::mutex> guard(lock_);
    return browserUrls(render());
}

std::shared_ptr<PageStream> WebPanelDocument::openPage()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Ended streams leave before the count, so they take no place from a new page.
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [](const auto& page) { return page->ended(); }),
                 pages_.end());
    if (pages_.size() >= kMaxPages)
        return nullptr;
    auto page = std::make_shared<PageStream>(kQueuedBatches);
    // The snapshot is queued before the stream joins pages_, under the same lock, so no batch can
    // precede it or fall between the two.
    page->push(snapshot());
    pages_.push_back(page);
    return page;
}

void WebPanelDocument::notice(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock_);
    broadcast("[[\"notice\"," + jsonString(text) + "]]");
}

std::size_t WebPanelDocument::openPages()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Streams that ended since the last cleanup are still listed and must not count.
    return static_cast<std::size_t>(
        std::count_if(pages_.begin(), pages_.end(), [](const auto& page) { return !page->ended(); }));
}

void WebPanelDocument::endAll()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& page : pages_)
        page->end();
    // Only this document's shares are dropped; a stream lives on while a caller of openPage()
    // holds it.
    pages_.clear();
}

} // namespace nivo
