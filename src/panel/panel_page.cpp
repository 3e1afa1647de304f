#include "panel/panel_page.h"

#include "model/hidden_item_list.h"

namespace nivo {

namespace {

String number(const char* format, std::uint32_t value)
{
    String text;
    text.format(format, value);
    return text;
}

void appendItemBlock(String& items, const String& block, const TrafficItem& item, std::uint32_t c)
{
    String text = block;
    text.replaceAll("@NIVO_ITEM_CLASS@", number("%X", item.id).c_str());
    text.replaceAll("@NIVO_ITEM_NAME_ID@", number("Name%u", c).c_str());
    text.replaceAll("@NIVO_UP_ID@", number("Up%u", c).c_str());
    text.replaceAll("@NIVO_DOWN_ID@", number("Down%u", c).c_str());
    text.replaceAll("@NIVO_ITEM_COUNT@", number("%u", c).c_str());
    items.append(text);
}

void appendObjectBlock(String& objects, const String& block, std::uint32_t n, const String& items)
{
    String text = block;
    text.replaceAll("@NIVO_OBJECT_NAME_ID@", number("Object%u", n).c_str());
    text.replaceAll("@NIVO_OBJECT_UP_ID@", number("ObjectUp%u", n).c_str());
    text.replaceAll("@NIVO_OBJECT_DOWN_ID@", number("ObjectDown%u", n).c_str());
    text.replaceAll("@NIVO_OBJECT_WHOLE_ID@", number("ObjectWhole%u", n).c_str());
    text.replaceAll("@NIVO_OBJECT_PICTURE_ID@", number("ObjectPicture%u", n).c_str());
    text.replaceAll("@NIVO_OBJECT_UP_DOWN_ID@", number("ObjectUpDown%u", n).c_str());
    text.replaceAll("@NIVO_OBJECT_COUNT@", number("%u", n).c_str());
    text.replaceAll("@NIVO_ITEM@", items.c_str());
    objects.append(text);
}

} // namespace

bool isItemShown(HiddenItemList* hidden, const TrafficItem& item)
{
    return !hidden || !hidden->isHidden(item.name.view());
}

bool buildPage(TrafficModel& model, HiddenItemList* hidden, PageTemplates& templates, std::uint32_t flags,
               String& page)
{
    String pageTemplate;
    String objectTemplate;
    String itemTemplate;
    if (!templates.load(kPageTemplate, pageTemplate) || !templates.load(kObjectTemplate, objectTemplate) ||
        !templates.load(kItemTemplate, itemTemplate))
        return false;

    SharedLock lock(model.objects());
    String objects;
    std::uint32_t n = 0;
    std::uint32_t c = 0;
    for (MonitorObject* object = model.objects().first(); object;
         object = model.objects().next(object), ++n) {
        String items;
        if (object->isExpanded()) {
            object->items.forEach([&](const TrafficItem& item) {
                if (isItemShown(hidden, item))
                    appendItemBlock(items, itemTemplate, item, c++);
            });
        }
        appendObjectBlock(objects, objectTemplate, n, items);
    }

    page = pageTemplate;
    page.replaceAll("@NIVO_OBJECT@", objects.c_str());
    if (flags & option_flag::kAlternativeStyle) {
        page.replaceAll("@NIVO_BACKGROUND_COLOR@", "#001859");
    } else {
        page.replaceAll("@NIVO_BACKGROUND_COLOR@", "#FFFFFF");
        page.replaceAll("IDR_OBJECT_ALT", "IDR_OBJECT");
        page.replaceAll("IDR_ITEM_ALT", "IDR_ITEM");
    }
    return true;
}

} // namespace nivo
