#pragma once
// The panel refresh: rebuilds the page when the layout of objects and items changed, then writes the
// names, rates, icons, tooltips and cursors into its elements and attaches fresh graph painters.
#include "base/string.h"
#include "panel/panel_document.h"
#include "panel/panel_page.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nivo {

class HiddenItemList;
class MonitorObject;
class TrafficModel;

// "2.0 kB/s"; the empty text for 0, so a silent second shows nothing.
String formatRate(std::uint32_t bytesPerSecond);

// Cuts `text` to at most `maxBytes` bytes without splitting a double-byte character.
void cutAtCharacter(String& text, std::size_t maxBytes);

// The title of an object's row: "CPU", "Disk", or the adapter's shortened connection name and address.
String objectTitle(const MonitorObject& object, const String& externalAddress, std::uint32_t flags);

// Writes every element of the page from the model. The caller holds the shared lock of the objects.
void patchPage(TrafficModel& model, HiddenItemList* hidden, std::uint32_t flags, PanelDocument& document);

// Attaches a graph painter to every graph element whose class names an item or object of the model,
// replacing the painter of the previous refresh. The caller holds the shared lock of the objects.
void attachGraphs(TrafficModel& model, PanelDocument& document);

// Reads a class text written as "%X"; false when it does not start with a hexadecimal digit.
bool parseIdentity(const char* text, std::uint32_t& id);

// What the refresh asks of the panel window.
class PanelSizing {
public:
    virtual ~PanelSizing() = default;
    // Places the browser control inside the panel window.
    virtual void setControlRect(std::int32_t left, std::int32_t top, std::int32_t right,
                                std::int32_t bottom) = 0;
    // Gives the still hidden window its first size (no move, no z-order change, not activated, hidden).
    virtual void sizeHiddenWindow(std::int32_t width, std::int32_t height) = 0;
    // A later size change: at once when free-floating, animated when docked.
    virtual void resizePanel(std::int32_t width, std::int32_t height) = 0;
};

class PanelRefresh {
public:
    PanelRefresh(TrafficModel& model, HiddenItemList* hidden, PageTemplates& templates)
        : model_(model), hidden_(hidden), templates_(templates)
    {
    }

    void setHiddenItems(HiddenItemList* hidden) { hidden_ = hidden; }

    // False when the page had to be rebuilt and could not be. `force` only for the first refresh of
    // a new panel window.
    bool refreshPanel(bool force, std::uint32_t flags, PanelDocument& document, PanelSizing& sizing);

    // Forgets the layout the current page was built from (a new window starts without one).
    void clearSignature()
    {
        lastSignature_.clear();
        hasSignature_ = false;
    }

private:
    bool rebuild(bool force, std::uint32_t flags, PanelDocument& document, PanelSizing& sizing);

    TrafficModel& model_;
    HiddenItemList* hidden_;
    PageTemplates& templates_;
    std::vector<std::int32_t> lastSignature_;
    bool hasSignature_ = false;
};

} // namespace nivo
