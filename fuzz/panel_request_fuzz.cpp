// libFuzzer target: a request as the HTTP library hands it over, through the checks, the request guard
// and the routes of the web panel (built and run by scripts/fuzz.sh). The input is the method and the
// target on a line each, header lines "NAME: VALUE" up to an empty line, then the body.
#include "model/hidden_item_list.h"
#include "model/traffic_model.h"
#include "panel/page_templates.h"
#include "panel/panel_resources.h"
#include "web/panel_routes.h"
#include "web/web_panel.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr const char* kToken = "fuzz-token-0123456789";

class QuietCapture final : public nivo::PanelCapture {
public:
    nivo::HiddenItemList& hiddenItems() override { return hidden_; }
    void toggleExpand(std::uint32_t /*index*/) override {}
    void collapseAll() override {}

private:
    nivo::HiddenItemList hidden_;
};

struct Panel {
    Panel()
    {
        nivo::ListenAddress listen;
        nivo::parseListenAddress("127.0.0.1:47080", listen);
        routes.setListenAddress(listen);
    }
    nivo::TrafficModel model;
    QuietCapture capture;
    nivo::EmbeddedPanelResources files;
    nivo::PanelFilePageTemplates templates{files};
    nivo::WebPanel panel{model, capture, templates, nullptr, 0, std::string("?token=") + kToken};
    nivo::PanelRoutes routes{panel, kToken, nivo::picturesIn(files)};
};

std::string_view nextLine(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

bool hasHeader(const nivo::WebAnswer& answer, std::string_view name)
{
    for (const auto& [key, value] : answer.headers) {
        if (key == name)
            return !value.empty();
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Panel served;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    nivo::WebRequest request;
    request.method = nextLine(input);
    request.target = nextLine(input);
    for (std::string_view line = nextLine(input); !line.empty(); line = nextLine(input)) {
        const std::size_t colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    request.body = input;
    const nivo::WebAnswer answer = served.routes.answer(request);
    // Nothing is answered without the token; a refusal streams nothing, and a 405 says what is allowed.
    if (answer.authorized == served.routes.refusal(request).has_value())
        __builtin_trap();
    if (answer.closesConnection() && answer.stream)
        __builtin_trap();
    if (answer.status == 405 && !hasHeader(answer, "Allow"))
        __builtin_trap();
    return 0;
}
