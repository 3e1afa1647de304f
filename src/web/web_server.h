#pragma once
// WebServer: the web panel over HTTP/1.1, a thread per connection. Every request passes the rules of
// request_guard.h first; the routes are
//   GET  /                  the panel page            GET  /events           the patches (event stream)
//   GET  /panel.js          its script                GET  /res/NAME         a picture
//   GET  /config            the configuration page    GET  /metrics          Prometheus text
//   POST /external/Expand   n=OBJECT                  POST /external/Hide    c=ITEM (answers the question)
//   POST /hide              name=NAME                 POST /config/unhide    name=NAME
//   POST /config/options    alternative, internet, processNames ("on" when checked)
//   GET  /history, /history.js, /history.csv, /history.json: see history_pages.h
#include "web/history_pages.h"
#include "web/request_guard.h"

#include <memory>
#include <string>

namespace nivo {

class PanelResources;
class WebPanel;

class WebServer {
public:
    // `files` holds the pictures (pictures/NAME.gif, pictures/NAME.jpg).
    WebServer(WebPanel& panel, std::string token, const PanelResources& files);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds to `address`; with `anyPortWhenTaken`, to a free port when that one is taken. The port
    // bound is written back. False when nothing could be bound.
    bool bind(ListenAddress& address, bool anyPortWhenTaken);
    // Serves on a thread of its own until stop().
    void start();
    void stop();
    // The traffic history the history routes read; before start().
    void setHistory(HistorySource history);

private:
    struct Routes;
    std::unique_ptr<Routes> routes_;
};

} // namespace nivo
