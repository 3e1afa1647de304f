#pragma once
// The panel document of the browser control: elements through its document object model, graphs as
// GraphPainter behaviors. Windows only.
#include "panel/browser_host.h"
#include "panel/panel_document.h"

namespace nivo {

class TrafficModel;

class BrowserDocument : public PanelDocument {
public:
    BrowserDocument(BrowserHost& host, TrafficModel& model) : host_(host), model_(model) {}

    bool write(const String& page) override { return host_.writeDocument(page.c_str()); }
    std::unique_ptr<PanelElement> element(const char* id, std::uint32_t position) override;

private:
    BrowserHost& host_;
    TrafficModel& model_;
};

} // namespace nivo
