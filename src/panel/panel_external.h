#pragma once
// PanelExternal: the page's window.external. The page's event attributes call Close, Expand, Hide,
// MoveDown and MoveUp; the names resolve to fixed dispatch ids and the calls are carried out here.
#include "base/string.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nivo {

class HiddenItemList;
class TrafficModel;

enum PanelExternalId : std::int32_t {
    kExternalClose = 1,
    kExternalExpand = 2,
    kExternalHide = 3,
    kExternalMoveDown = 4,
    kExternalMoveUp = 5,
};

// What the bridge's calls do outside the model: the panel window, the capture manager and the
// application's option word and dialogs.
class PanelActions {
public:
    virtual ~PanelActions() = default;
    virtual void showPanel(int show) = 0;
    virtual void toggleExpand(std::uint32_t index) = 0; // refreshes the panel itself
    // A Yes/No question owned by the panel window, captioned with the application title.
    virtual bool askYesNo(const char* text) = 0;
    virtual void hiddenItemsChanged() = 0; // refills the configuration dialog's list when it is open
    virtual void refreshPanel() = 0;
    virtual std::uint32_t flags() = 0;
    virtual void setFlags(std::uint32_t flags) = 0;
    virtual void startDrag() = 0;
    virtual void stopDrag() = 0;
    // Has `invoke` (id, argument) run on this thread once the page's event handler has returned.
    virtual void postCall(std::int32_t id, std::optional<std::int32_t> argument) = 0;
};

// What the panel needs of the capture manager: the hidden items, the expansion of one adapter and,
// when the panel window goes, the collapse of all.
class PanelCapture {
public:
    virtual ~PanelCapture() = default;
    virtual HiddenItemList& hiddenItems() = 0;
    virtual void toggleExpand(std::uint32_t index) = 0; // refreshes the panel itself
    virtual void collapseAll() = 0;
};

class PanelExternal {
public:
    static constexpr const char* kHidePrompt = "你想隐藏%s流量？";
    static constexpr std::size_t kHidePromptBytes = 1023;

    PanelExternal(TrafficModel& model, HiddenItemList* hidden, PanelActions& actions)
        : model_(model), hidden_(hidden), actions_(actions)
    {
    }

    void setHiddenItems(HiddenItemList* hidden) { hidden_ = hidden; }

    // The dispatch id of a name, compared exactly (case-sensitive); false for any other name.
    static bool lookupName(std::u16string_view name, std::int32_t& id);

    // A call from the page; false when the id is none of the five. `argument` is the first argument's
    // 32-bit integer value, when there is one. Close, Expand and Hide rewrite or close the page, or
    // ask a question while its event handler still runs: they are posted (postCall) and carried out
    // after the handler has returned. The move handle's calls act at once.
    bool call(std::int32_t id, std::optional<std::int32_t> argument);

    // Carries out a call; false when the id is none of the five.
    bool invoke(std::int32_t id, std::optional<std::int32_t> argument);

    // The name of the item shown at visible position c, or the empty text when there is none.
    String visibleItemName(std::uint32_t c);
    // The names of the items shown, by visible position.
    std::vector<String> visibleItemNames();

    // The question asked before `name` is hidden.
    static String hidePrompt(const String& name);
    // What a Yes to that question does: hides and saves the name, then refreshes.
    void hideConfirmed(const String& name);

private:
    void hide(std::uint32_t c);

    TrafficModel& model_;
    HiddenItemList* hidden_;
    PanelActions& actions_;
};

} // namespace nivo
