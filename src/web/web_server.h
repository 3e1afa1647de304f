#pragma once
// WebServer: the web panel over HTTP, on libmicrohttpd's own event loop (one thread for all
// connection, so that a held connection costs a descriptor and a little memory, not a thread). What
// is answered is PanelRoutes' (panel_routes.h); this server adds what the library does not do:
// a deadline for the head of a request, the end of a connection after a refusal, and room for the
// user's requests while others hold connections (the oldest that have not passed the guard are closed
// first when the limit is near).
#include "web/panel_routes.h"
#include "web/request_guard.h"

#include <cstddef>
#include <memory>
#include <string>

namespace nivo {

class WebPanel;

class WebServer {
public:
    // Connections held at most; the soft limit of open files is raised to fit them when it can be.
    static constexpr std::size_t kMaxConnections = 2048;

    WebServer(WebPanel& panel, std::string token, PictureLookup pictures);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The routes, to add more before start().
    PanelRoutes& routes();

    // Binds to `address`; with `anyPortWhenTaken`, to a free port when that one is taken. The port
    // bound is written back. False when nothing could be bound, with the system's reason in `reason`.
    bool bind(ListenAddress& address, bool anyPortWhenTaken, std::string* reason = nullptr);
    // Serves until stop(); false when the library could not start.
    bool start();
    // Ends every connection and stream at once.
    void stop();

private:
    class Daemon;
    std::unique_ptr<Daemon> daemon_;
};

} // namespace nivo
