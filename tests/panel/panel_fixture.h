#pragma once
// A traffic model laid out as the panel tests need it: meters, adapters with connection names and
// addresses, items with chosen histories; and the real page templates of the program.
#include "model/adapter_inventory.h"
#include "model/hidden_item_list.h"
#include "model/traffic_model.h"
#include "panel/page_templates.h"

#include <memory>
#include <string>
#include <vector>

namespace nivo::fakes {

// The templates the program carries: the test program's own resources on Windows, the copy compiled
// into the Linux layer on Linux.
inline PageTemplates& programTemplates()
{
#ifdef _WIN32
    static ResourcePageTemplates templates;
#else
    static const EmbeddedPanelResources files;
    static PanelFilePageTemplates templates(files);
#endif
    return templates;
}

// Templates that may be missing one by one.
class ScriptedTemplates : public PageTemplates {
public:
    bool load(unsigned id, String& text) override
    {
        if (id == missing)
            return false;
        return programTemplates().load(id, text);
    }
    unsigned missing = 0;
};

class PanelModel {
public:
    explicit PanelModel(Clock& clock = systemClock()) : model(clock) {}
    ~PanelModel() { model.stop(); } // objects refer to the entries below

    // Objects are inserted at the front, as the program does: add them last to first.
    MonitorObject& addMeter(std::uint32_t flags)
    {
        auto* object = new MonitorObject;
        object->flags = flags;
        model.addObject(object);
        return *object;
    }
    MonitorObject& addAdapter(const char* connectionName, const char* address, bool expanded)
    {
        auto entry = std::make_unique<AdapterEntry>();
        entry->connectionName = connectionName;
        auto* object = new MonitorObject;
        object->flags = expanded ? 0 : kObjectCollapsed;
        object->adapter = entry.get();
        object->addressText = address;
        entries.push_back(std::move(entry));
        model.addObject(object);
        return *object;
    }
    // Items are inserted at the front too; `down` and `up` go into the slot of the last second.
    TrafficItem& addItem(MonitorObject& object, const char* name, std::uint32_t down = 0,
                         std::uint32_t up = 0)
    {
        auto* item = new TrafficItem(name);
        item->history[model.lastCompletedSlot()] = {down, up};
        object.items.prepend(item);
        return *item;
    }
    // Ticks until the second in progress is `index` (before items are added: a tick expires silent ones).
    void advanceTo(std::uint32_t index)
    {
        while (model.sampleIndex() != index)
            model.tick();
    }

    TrafficModel model;
    HiddenItemList hidden;
    std::vector<std::unique_ptr<AdapterEntry>> entries;
};

// Occurrences of `needle` in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace nivo::fakes
