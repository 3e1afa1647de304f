/*
 * Carries out what the page asks of the program. A name is resolved to an id by lookupName and the
 * id goes to call, which either posts it, to come back through invoke later, or hands it to invoke
 * at once. Hiding turns a visible position into a name under the objects' shared lock, and asks,
 * stores and refreshes only after that lock is released.
 */
#include "panel/panel_external.h"

#include "model/hidden_item_list.h"
#include "model/traffic_model.h"
#include "panel/panel_page.h"
#include "panel/panel_refresh.h"

namespace nivo {

bool PanelExternal::lookupName(std::u16string_view name, std::int32_t& id)
{
    static constexpr struct {
        std::u16string_view name;
        std::int32_t id;
    } kNames[] = {
        {u"Close", kExternalClose},       {u"Expand", kExternalExpand}, {u"Hide", kExternalHide},
        {u"MoveDown", kExternalMoveDown}, {u"MoveUp", kExternalMoveUp},
    };
    for (const auto& entry : kNames) {
        if (entry.name == name) {
            id = entry.id;
            return true;
        }
    }
    return false;
}

bool PanelExternal::call(std::int32_t id, std::optional<std::int32_t> argument)
{
    switch (id) {
    case kExternalClose:
    case kExternalExpand:
    case kExternalHide:
        actions_.postCall(id, argument);
        return true;
    // The move calls come this way, and so does an unknown id, which gets its false from invoke.
    default:
        return invoke(id, argument);
    }
}

bool PanelExternal::invoke(std::int32_t id, std::optional<std::int32_t> argument)
{
    switch (id) {
    case kExternalClose:
        actions_.showPanel(0);
        return true;
    case kExternalExpand:
        // Without an argument nothing is toggled, yet the call counts as handled.
        if (argument)
            actions_.toggleExpand(static_cast<std::uint32_t>(*argument));
        return true;
    case kExternalHide:
        // A negative argument becomes a huge position: -1 turns into 4294967295, finds no name,
        // and nothing is asked or hidden.
        if (argument)
            hide(static_cast<std::uint32_t>(*argument));
        return true;
    case kExternalMoveDown:
        // From now on the panel is placed freely and no longer slides.
        actions_.setFlags(actions_.flags() | option_flag::kNoSlide);
        actions_.startDrag();
        return true;
    case kExternalMoveUp:
        actions_.stopDrag();
        return true;
    default:
        return false;
    }
}

String PanelExternal::visibleItemName(std::uint32_t c)
{
    const std::vector<String> names = visibleItemNames();
    return c < names.size() ? names[c] : String();
}

std::vector<String> PanelExternal::visibleItemNames()
{
    SharedLock lock(model_.objects());
    std::vector<String> names;
    forEachPageRow(
        model_, hidden_,
        [&](std::uint32_t, const MonitorObject&, std::uint32_t, const TrafficItem& item) {
            names.push_back(item.name);
        },
        [](std::uint32_t, const MonitorObject&) {});
    return names;
}

void PanelExternal::hide(std::uint32_t c)
{
    // Copied before the question: an item that expires meanwhile is still hidden by its name.
    const String name = visibleItemName(c);
    if (name.empty())
        return;
    if (actions_.askYesNo(hidePrompt(name).c_str()))
        hideConfirmed(name);
}

String PanelExternal::hidePrompt(const String& name)
{
    String text;
    text.format(kHidePrompt, name.c_str());
    // The cut keeps whole characters: a two-byte character starting at offset 1022 would end at
    // 1024, past the 1023 allowed, so it is dropped and 1022 bytes remain.
    cutAtCharacter(text, kHidePromptBytes);
    return text;
}

void PanelExternal::hideConfirmed(const String& name)
{
    if (name.empty())
        return;
    // Without a list nothing is stored, but the dialog and the panel are still told.
    if (hidden_) {
        hidden_->hideItem(name.view());
        hidden_->saveHiddenList();
    }
    actions_.hiddenItemsChanged();
    actions_.refreshPanel();
}

} // namespace nivo
