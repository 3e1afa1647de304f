#pragma once
// WebPanelDocument: the panel document of the pages a browser shows. It keeps its own copy of the page
// (the recording document underneath), so reading an element never waits on a browser, and turns each
// change into a patch. The patches of one refresh go to every open page as one batch; a page opened
// later first gets the whole current page. The writer never touches a connection: each page has a
// bounded queue (PageStream), and a page that falls that far behind is dropped.
//
// Messages are JSON arrays of operations, applied in order by the page's script:
//   ["page", HTML]                          the whole page (a rebuild)
//   ["text", ID, POSITION, TEXT]            an element's text
//   ["attr", ID, POSITION, NAME, VALUE]     one attribute (class, title, style, src)
//   ["graph", ID, POSITION, HAS_UP, DOWN, UP]  a graph's points, [x0,y0,x1,y1,...] in the element
//   ["notice", TEXT]                        a line of text for the user
// POSITION is the element's position among the elements with the same id.
#include "panel/html_panel_document.h"
#include "web/page_stream.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nivo {

class TrafficModel;

class WebPanelDocument final : public HtmlPanelDocument {
public:
    static constexpr std::size_t kMaxPages = 16;
    // Batches a page may fall behind (one per refresh, so about half a minute) before it is dropped.
    static constexpr std::size_t kQueuedBatches = 32;

    // `pictureQuery` is appended to every picture URL (the token, since every request needs it).
    WebPanelDocument(TrafficModel& model, std::string pictureQuery);

    // Every use of the document as a PanelDocument happens inside an Update; when it ends, the
    // changes go out as one batch.
    class Update {
    public:
        explicit Update(WebPanelDocument& document) : document_(document), guard_(document.lock_) {}
        ~Update() { document_.sendPending(); }
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;

    private:
        WebPanelDocument& document_;
        std::lock_guard<std::mutex> guard_;
    };

    bool write(const String& page) override;

    // The whole current page, as the browser is to load it.
    std::string currentPage();
    // A new page's stream, starting with the whole current page; none when kMaxPages are open.
    std::shared_ptr<PageStream> openPage();
    // Sends a line of text to every open page.
    void notice(const std::string& text);
    std::size_t openPages();
    // Ends every stream (the server is stopping).
    void endAll();

protected:
    void changed(const Element& element, std::uint32_t position, const char* attribute) override;
    void behaviorAdded(const Element& element, std::uint32_t position, const Behavior& behavior) override;

private:
    std::string browserUrls(const std::string& text) const;
    std::string snapshot();
    void sendPending();
    void broadcast(const std::string& message);

    TrafficModel& model_;
    const std::string pictureQuery_;
    std::mutex lock_;
    std::vector<std::string> pending_; // operations of the update in progress
    // The last graph operation of each graph element, for pages opened later.
    std::map<std::pair<std::string, std::uint32_t>, std::string> graphs_;
    std::vector<std::shared_ptr<PageStream>> pages_;
};

} // namespace nivo
