#pragma once
// PanelRoutes: what the web panel answers, without the HTTP library. A request comes in as the facts
// the library read (method, target as sent, headers, form body) and leaves as an answer; the library's
// glue (web_server_linux.cpp) only carries them. Every request passes, in turn, the checks of what the
// HTTP rules refuse, the request guard (request_guard.h), and the route table:
//   GET  /                  the panel page            GET  /events           the patches (event stream)
//   GET  /panel.js          its script                GET  /res/NAME         a picture
//   GET  /config            the configuration page    GET  /metrics          Prometheus text
//   POST /external/Expand   n=OBJECT                  POST /external/Hide    c=ITEM (answers the question)
//   POST /hide              name=NAME                 POST /config/unhide    name=NAME
//   POST /config/options    alternative, internet, processNames ("on" when checked)
// HEAD is answered as GET (the glue sends no body). Every refusal (4xx) closes the connection.
#include "web/page_stream.h"
#include "web/request_guard.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivo {

class PanelResources;
class WebPanel;

using WebFields = std::vector<std::pair<std::string, std::string>>;

// The panel's forms are a few bytes.
inline constexpr std::size_t kMaxRequestBody = std::size_t{8} * 1024;

struct WebRequest {
    std::string method;
    std::string target;   // as sent: "/path?query" or "http://HOST/path?query"
    WebFields headers;    // as received, names in any case, values as they came (a NUL included)
    std::string body;     // a form, "name=value&..."
    bool chunked = false; // the library read the body in chunks
};

struct WebAnswer {
    int status = 200;
    WebFields headers;
    std::string body;
    std::shared_ptr<PageStream> stream; // an event stream instead of a body
    bool authorized = false;            // the request passed the guard

    void setHeader(const std::string& name, std::string value);
    void setContent(std::string bytes, const std::string& type);
    void refuse(int code);
    // A refusal ends the connection: what follows on it cannot be trusted to be framed right.
    bool closesConnection() const { return status >= 400; }
};

// A request's path and its parameters (query, then form), decoded.
struct RouteRequest {
    std::string path;
    WebFields params;

    // The first value of a parameter; empty when there is none.
    std::string param(std::string_view name) const;
};

// The bytes of a picture file ("IDR_CPU.gif"); false when there is none.
using PictureLookup = std::function<bool(const std::string& fileName, std::string& bytes)>;

// The pictures of the panel's resources ("pictures/NAME").
PictureLookup picturesIn(const PanelResources& files);

class PanelRoutes {
public:
    using Handler = std::function<void(const RouteRequest&, WebAnswer&)>;

    PanelRoutes(WebPanel& panel, std::string token, PictureLookup pictures);

    // The address the server listens on: the Host header and absolute targets must name it.
    void setListenAddress(const ListenAddress& listen) { listen_ = listen; }

    // The refusal of a request by its head alone (method, target, headers); none when it may go on.
    std::optional<WebAnswer> refusal(const WebRequest& request) const;
    // The whole answer, refusal included.
    WebAnswer answer(const WebRequest& request) const;

    // A route: `path` exactly, or every path below it when it ends in '/' ("/res/"; "/" is the page).
    void get(std::string path, Handler handler)
    {
        routes_.push_back({std::move(path), false, std::move(handler)});
    }
    void post(std::string path, Handler handler)
    {
        routes_.push_back({std::move(path), true, std::move(handler)});
    }

private:
    struct Route {
        std::string path;
        bool post = false;
        Handler handler;
        bool matches(std::string_view requested) const;
    };

    void addPanelRoutes();
    void answerPicture(const std::string& name, WebAnswer& answer) const;
    void redirectToConfig(WebAnswer& answer) const;
    bool readTarget(std::string_view target, RouteRequest& route) const;

    WebPanel& panel_;
    const std::string token_;
    const PictureLookup pictures_;
    ListenAddress listen_;
    std::vector<Route> routes_;
};

// "a%20b+c" -> "a b c"; false on a broken escape. `plusIsSpace` for query and form text.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string& decoded);
// "name=value&..." decoded and added to `params`; false when an escape is broken.
bool parseUrlEncoded(std::string_view text, WebFields& params);

} // namespace nivo
