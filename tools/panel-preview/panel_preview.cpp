// panel-preview OUT_DIR [RESOURCE_DIR]: fills a traffic model with sample objects and items, builds
// the panel page from the program's templates and patches it as the refresh does, then writes
// OUT_DIR/panel.html (normal style) and OUT_DIR/panel-alt.html (alternative style). Each file stands
// alone: the res:// pictures are embedded and every graph is drawn as an SVG polyline from the
// painter's points. This is how the panel is looked at on Linux.
#include "base/file.h"
#include "model/adapter_inventory.h"
#include "model/hidden_item_list.h"
#include "model/traffic_model.h"
#include "panel/graph_points.h"
#include "panel/html_panel_document.h"
#include "panel/page_templates.h"
#include "panel/panel_refresh.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace nivo {

namespace {

constexpr const char* kResourceUrl = "res://Nivo.exe/";

// Draws each attached graph into its element, as the painter does in the browser.
class PreviewDocument : public HtmlPanelDocument {
public:
    explicit PreviewDocument(TrafficModel& model) : model_(model) {}

protected:
    std::string behaviorMarkup(const Element& element, const Behavior& behavior) override
    {
        const int width = pixels(element.styleValue("width"));
        const int height = pixels(element.styleValue("height"));
        GraphLines lines;
        if (!graphLinesOf(model_, behavior.target, GraphBounds{0, 0, width, height}, lines))
            return {};
        std::string svg =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
            std::to_string(height) +
            "\" style=\"position:absolute;left:0;top:0;overflow:visible\" shape-rendering=\"crispEdges\">";
        if (lines.hasUp)
            svg += polyline(lines.up, "#BB4D50");
        svg += polyline(lines.down, "#6691FF");
        return svg + "</svg>";
    }

private:
    static int pixels(const std::string& value) { return value.empty() ? 0 : std::stoi(value); }
    static std::string polyline(const std::array<GraphPoint, kGraphPoints>& points, const char* colour)
    {
        std::string text =
            "<polyline fill=\"none\" stroke-width=\"1\" stroke=\"" + std::string(colour) + "\" points=\"";
        for (const GraphPoint& p : points)
            text += std::to_string(p.x) + ".5," + std::to_string(p.y) + ".5 ";
        return text + "\"/>";
    }

    TrafficModel& model_;
};

std::string base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

// Replaces every res://Nivo.exe/NAME by the picture as a data URL.
bool embedPictures(std::string& page, const std::string& resourceDir)
{
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = page.find(kResourceUrl); at != std::string::npos;
         at = page.find(kResourceUrl, done)) {
        std::size_t end = at + std::strlen(kResourceUrl);
        while (end < page.size() && (std::isupper(static_cast<unsigned char>(page[end])) || page[end] == '_'))
            ++end;
        const std::string name =
            page.substr(at + std::strlen(kResourceUrl), end - at - std::strlen(kResourceUrl));
        const bool jpeg =
            name == "IDR_OBJECT" || name == "IDR_OBJECT_ALT" || name == "IDR_ITEM" || name == "IDR_ITEM_ALT";
        std::string bytes;
        std::string file = resourceDir;
        file.append("/pictures/").append(name).append(jpeg ? ".jpg" : ".gif");
        if (!readWholeFile(file.c_str(), bytes)) {
            std::fprintf(stderr, "panel-preview: cannot read %s\n", file.c_str());
            return false;
        }
        out += page.substr(done, at - done);
        out += std::string("data:image/") + (jpeg ? "jpeg" : "gif") + ";base64," + base64(bytes);
        done = end;
    }
    page = out + page.substr(done);
    return true;
}

// A sample machine: CPU and disk meters, a collapsed wired adapter and an expanded wireless one.
struct SampleModel {
    SampleModel()
    {
        for (int i = 0; i < 17; ++i)
            model.tick();
        wired.connectionName = "Local Area Connection";
        wireless.connectionName = "Wireless Network Connection";
        // Inserted at the front: the list reads CPU, disk, wireless, wired.
        add(&wired, "192.168.1.20", true, [](int s) {
            return HistorySlot{wave(s, 180000, 7), wave(s, 24000, 5)};
        });
        MonitorObject* air = add(&wireless, "10.0.0.23", false, [](int s) {
            return HistorySlot{wave(s, 420000, 4), wave(s, 60000, 9)};
        });
        add(nullptr, "", true, [](int s) {
            return HistorySlot{wave(s, 2400000, 11), wave(s, 900000, 6)};
        })->flags |= kObjectDisk;
        add(nullptr, "", true, [](int s) {
            return HistorySlot{12 + wave(s, 60, 8), 0};
        })->flags |= kObjectCpu;

        item(*air, "ARP", [](int s) { return HistorySlot{s % 9 == 0 ? 60u : 0u, s % 13 == 0 ? 42u : 0u}; });
        item(*air, "Ping", [](int s) { return HistorySlot{s % 2 ? 84u : 0u, s % 2 ? 84u : 0u}; });
        item(*air, "DNS", [](int s) { return HistorySlot{s % 5 == 1 ? 512u : 0u, s % 5 == 1 ? 180u : 0u}; });
        item(*air, "firefox", [](int s) { return HistorySlot{wave(s, 350000, 4), wave(s, 30000, 7)}; });
        item(*air, "HTTPS", [](int s) { return HistorySlot{wave(s, 64000, 6), wave(s, 9000, 3)}; });
        hidden.hideItem("ARP"); // hidden items are counted but not shown
    }

    static std::uint32_t wave(int second, double peak, int period)
    {
        const double phase = second * 6.283185307 / (period * 3.0);
        return static_cast<std::uint32_t>(peak * (0.55 + 0.45 * std::sin(phase)) *
                                          ((second % period) ? 1.0 : 0.35));
    }

    template <typename Sample>
    MonitorObject* add(AdapterEntry* entry, const char* address, bool collapsed, Sample sample)
    {
        auto* object = new MonitorObject;
        object->adapter = entry;
        object->addressText = address;
        object->flags = collapsed ? kObjectCollapsed : 0;
        fill(object->history, sample);
        model.addObject(object);
        return object;
    }

    template <typename Sample> void item(MonitorObject& object, const char* name, Sample sample)
    {
        auto* traffic = new TrafficItem(name);
        fill(traffic->history, sample);
        object.items.prepend(traffic);
    }

    // Slot by slot from the oldest completed second; the second in progress stays empty.
    template <typename Sample> void fill(HistoryRing& history, Sample sample)
    {
        for (std::uint32_t k = 0; k < kHistorySlots - 1; ++k)
            history[(model.sampleIndex() + 1 + k) % kHistorySlots] = sample(static_cast<int>(k));
    }

    ~SampleModel() { model.stop(); }

    AdapterEntry wired;
    AdapterEntry wireless;
    TrafficModel model;
    HiddenItemList hidden;
};

bool writePreview(SampleModel& sample, PageTemplates& templates, std::uint32_t flags,
                  const std::string& resourceDir, const std::string& path)
{
    String page;
    if (!buildPage(sample.model, &sample.hidden, templates, flags, page)) {
        std::fprintf(stderr, "panel-preview: the templates in %s cannot be loaded\n", resourceDir.c_str());
        return false;
    }
    PreviewDocument document(sample.model);
    document.write(page);
    patchPage(sample.model, &sample.hidden, flags, document);
    attachGraphs(sample.model, document);
    std::string html = document.render();
    // The page text is UTF-8 here; say so, since the page itself names only its language.
    const std::size_t head = html.find("<head>");
    if (head != std::string::npos)
        html.insert(head + 6, "\n<meta charset=\"utf-8\">");
    if (!embedPictures(html, resourceDir))
        return false;
    std::ofstream out(path, std::ios::binary);
    out << html;
    if (!out) {
        std::fprintf(stderr, "panel-preview: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

} // namespace

} // namespace nivo

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: panel-preview OUT_DIR [RESOURCE_DIR]\n");
        return 2;
    }
    const std::string outDir = argv[1];
    const std::string resourceDir = argc == 3 ? argv[2] : NIVO_RESOURCE_DIR;
    const nivo::FolderPanelResources files(resourceDir);
    nivo::PanelFilePageTemplates templates(files);
    nivo::SampleModel sample;
    const bool ok = nivo::writePreview(sample, templates, 0, resourceDir, outDir + "/panel.html") &&
                    nivo::writePreview(sample, templates, nivo::option_flag::kAlternativeStyle, resourceDir,
                                       outDir + "/panel-alt.html");
    return ok ? 0 : 1;
}
