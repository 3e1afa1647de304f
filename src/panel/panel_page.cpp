/*
 * Assembles the page text from the inside out: each shown item's block is filled and collected,
 * the object's block takes in its items, and the page template takes in the object blocks. This
 * rests on forEachPageRow visiting an object's items before the object itself. The ids come from
 * the same row numbers the refresh uses, so it finds the elements again.
 */
#include "panel/panel_page.h"

#include "model/hidden_item_list.h"
#include "panel/panel_element_ids.h"

namespace nivo {

namespace {

String decimal(std::uint32_t value)
{
    String text;
    text.format("%u", value);
    return text;
}

void appendItemBlock(String& items, const String& block, const TrafficItem& item, const ItemRowIds& ids)
{
    String text = block;
    text.replaceAll("@NIVO_ITEM_CLASS@", graphClass(item.id).c_str());
    text.replaceAll("@NIVO_ITEM_NAME_ID@", ids.name.c_str());
    text.replaceAll("@NIVO_UP_ID@", ids.up.c_str());
    text.replaceAll("@NIVO_DOWN_ID@", ids.down.c_str());
    text.replaceAll("@NIVO_ITEM_COUNT@", decimal(ids.position).c_str());
    items.append(text);
}

void appendObjectBlock(String& objects, const String& block, const ObjectRowIds& ids, const String& items)
{
    String text = block;
    text.replaceAll("@NIVO_OBJECT_NAME_ID@", ids.name.c_str());
    text.replaceAll("@NIVO_OBJECT_UP_ID@", ids.up.c_str());
    text.replaceAll("@NIVO_OBJECT_DOWN_ID@", ids.down.c_str());
    text.replaceAll("@NIVO_OBJECT_WHOLE_ID@", ids.whole.c_str());
    text.replaceAll("@NIVO_OBJECT_PICTURE_ID@", ids.picture.c_str());
    text.replaceAll("@NIVO_OBJECT_UP_DOWN_ID@", ids.upDown.c_str());
    text.replaceAll("@NIVO_OBJECT_COUNT@", decimal(ids.position).c_str());
    // Put in last, so that the replacements above run over the object's own markup and not over
    // the finished item blocks.
    text.replaceAll("@NIVO_ITEM@", items.c_str());
    objects.append(text);
}

} // namespace

// Without a list every item is shown.
bool isItemShown(HiddenItemList* hidden, const TrafficItem& item)
{
    return !hidden || !hidden->isHidden(item.name.view());
}

bool buildPage(TrafficModel& model, HiddenItemList* hidden, PageTemplates& templates, std::uint32_t flags,
               String& page)
{
    // All three are loaded before the lock is taken, and a failure here leaves `page` untouched.
    String pageTemplate;
    String objectTemplate;
    String itemTemplate;
    if (!templates.load(kPageTemplate, pageTemplate) || !templates.load(kObjectTemplate, objectTemplate) ||
        !templates.load(kItemTemplate, itemTemplate))
        return false;

    SharedLock lock(model.objects());
    String objects;
    String items; // the item blocks of the object whose block comes next
    forEachPageRow(
        model, hidden,
        [&](std::uint32_t, const MonitorObject&, std::uint32_t c, const TrafficItem& item) {
            appendItemBlock(items, itemTemplate, item, ItemRowIds(c));
        },
        [&](std::uint32_t n, const MonitorObject&) {
            appendObjectBlock(objects, objectTemplate, ObjectRowIds(n), items);
            // Emptied after each object, or the next one would repeat these rows; a collapsed
            // object therefore gets no item blocks.
            items.clear();
        });

    page = pageTemplate;
    // The blocks go in before the style is applied, so that the replacements below reach them too.
    page.replaceAll("@NIVO_OBJECT@", objects.c_str());
    if (flags & option_flag::kAlternativeStyle) {
        page.replaceAll("@NIVO_BACKGROUND_COLOR@", "#001859");
    } else {
        page.replaceAll("@NIVO_BACKGROUND_COLOR@", "#FFFFFF");
        // Without the alternative style the picture names lose their ending: IDR_ITEM_ALT becomes
        // IDR_ITEM.
        page.replaceAll("IDR_OBJECT_ALT", "IDR_OBJECT");
        page.replaceAll("IDR_ITEM_ALT", "IDR_ITEM");
    }
    return true;
}

} // namespace nivo
