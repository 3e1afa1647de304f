#pragma once
// The panel page: assembled from three templates (page, object block, item block) with the element
// ids, indexes and style values filled in. The page carries no data; the refresh writes names and
// rates into its elements afterwards.
#include "base/string.h"
#include "model/traffic_model.h"
#include "resource.h"

#include <cstdint>
#include <string_view>

namespace nivo {

class HiddenItemList;

// Template resources, of the HTML resource type.
inline constexpr unsigned kPageTemplate = IDR_PAGE_TEMPLATE;
inline constexpr unsigned kObjectTemplate = IDR_OBJECT_TEMPLATE;
inline constexpr unsigned kItemTemplate = IDR_ITEM_TEMPLATE;

// Where the templates come from: the executable's resources on Windows, a folder of files on Linux.
class PageTemplates {
public:
    virtual ~PageTemplates() = default;
    // The template as text in the narrow code page; false when it cannot be loaded.
    [[nodiscard]] virtual bool load(unsigned id, String& text) = 0;
};

// The page text; false when a template is missing. Takes the shared lock of the model's objects.
[[nodiscard]] bool buildPage(TrafficModel& model, HiddenItemList* hidden, PageTemplates& templates,
                             std::uint32_t flags, String& page);

// Whether the page shows this item of an expanded adapter.
bool isItemShown(HiddenItemList* hidden, const TrafficItem& item);

// The one numbering of the page, the refresh and Hide. Every object has a row, numbered n from 0 in
// list order; the items the page shows (those of expanded adapters whose names are not hidden) have
// rows numbered c from 0, counting on across objects. Rows are visited in page order: for each object
// first its shown items, `visitItem` (n, object, c, item), then the object, `visitObject` (n, object).
// The caller holds the shared lock of the objects.
template <typename VisitItem, typename VisitObject>
void forEachPageRow(TrafficModel& model, HiddenItemList* hidden, VisitItem&& visitItem,
                    VisitObject&& visitObject)
{
    std::uint32_t n = 0;
    std::uint32_t c = 0;
    auto& objects = model.objects();
    for (MonitorObject* object = objects.first(); object; object = objects.next(object), ++n) {
        if (object->isExpanded()) {
            for (TrafficItem* item = object->items.first(); item; item = object->items.next(item)) {
                if (isItemShown(hidden, *item))
                    visitItem(n, *object, c++, *item);
            }
        }
        visitObject(n, *object);
    }
}

} // namespace nivo
