/*
 * Checks how script calls from the panel page become actions of the program. A name is first
 * turned into a number by lookupName; call then posts what would disturb the running page and does
 * the rest at once, while invoke does the work itself. RecordingActions turns the effects into
 * lines of text in one list, so a comparison covers their order as well as their arguments. Hide
 * depends on the numbering of visible items, which has to agree with the page and its refresh.
 */
#include "panel/panel_external.h"

#include "panel/html_panel_document.h"
#include "panel/panel_fixture.h"
#include "panel/panel_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

using fakes::PanelModel;

namespace {

class RecordingActions : public PanelActions {
public:
    void showPanel(int show) override { calls.push_back("show " + std::to_string(show)); }
    void toggleExpand(std::uint32_t index) override { calls.push_back("expand " + std::to_string(index)); }
    bool askYesNo(const char* text) override
    {
        calls.push_back(std::string("ask ") + text);
        return answer;
    }
    void hiddenItemsChanged() override { calls.push_back("hidden changed"); }
    void refreshPanel() override { calls.push_back("refresh"); }
    // Reading the flags leaves no entry in calls, so the expected lists hold only setFlags.
    std::uint32_t flags() override { return flagWord; }
    void setFlags(std::uint32_t flags) override
    {
        flagWord = flags;
        calls.push_back("flags " + std::to_string(flags));
    }
    void startDrag() override { calls.push_back("start drag"); }
    void stopDrag() override { calls.push_back("stop drag"); }
    void postCall(std::int32_t id, std::optional<std::int32_t> argument) override
    {
        // The argument is added only when there is one: "post 1" for Close, "post 2 2" for Expand
        // with 2. Nothing is queued, so a test has to run the posted call itself through invoke.
        calls.push_back("post " + std::to_string(id) + (argument ? " " + std::to_string(*argument) : ""));
    }

    std::vector<std::string> calls;
    bool answer = true;
    // Not empty at the start, so a MoveDown that replaced the word instead of adding its bit would
    // not give the expected "flags 3".
    std::uint32_t flagWord = option_flag::kAlternativeStyle;
};

// Stands in for the stored list of hidden names. It keeps the names alone and drops the values;
// clearing on deleteSection means that a save which empties the section first leaves just the
// names it wrote.
class RecordingSection : public SettingsSectionStore {
public:
    int valueNames(const char*, std::vector<String>&) override { return 0; }
    int deleteSection(const char*) override
    {
        saved.clear();
        return 1;
    }
    int setInteger(const char*, const char* name, std::uint32_t) override
    {
        saved.push_back(name);
        return 1;
    }
    std::vector<std::string> saved;
};

// Two expanded adapters: the first shows "Ping" and "DNS" ("Secret" is hidden), the second "HTTP".
struct BridgePanel : PanelModel {
    BridgePanel()
    {
        hidden.setStore(&section);
        // Objects and items go in at the front, so the order reads backwards: the meter is object
        // 0, A is 1 and B is 2, and A's items are Ping, Secret, DNS.
        second = &addAdapter("B", "10.0.0.2", true);
        first = &addAdapter("A", "10.0.0.1", true);
        addMeter(kObjectCollapsed | kObjectCpu);
        addItem(*second, "HTTP", 1, 0);
        addItem(*first, "DNS", 1, 0);
        addItem(*first, "Secret", 1, 0);
        addItem(*first, "Ping", 1, 0);
        // Hides the name in memory without writing to the section: a test below still finds saved
        // empty after this constructor.
        hidden.hideItem("Secret");
    }
    MonitorObject* first;
    MonitorObject* second;
    RecordingSection section;
    RecordingActions actions;
    // Declared after actions, because it is built from it; model and hidden belong to the base and
    // exist before either.
    PanelExternal external{model, &hidden, actions};
};

} // namespace

TEST(PanelExternal, NamesAreExactAndCaseSensitive)
{
    // The near misses cover case, a trailing space, an empty name, an unknown one and a full-width
    // C, which a comparison that ignores character width would accept.
    const struct {
        const char16_t* name;
        bool known;
        std::int32_t id;
    } cases[] = {
        {u"Close", true, 1},   {u"Expand", true, 2}, {u"Hide", true, 3},      {u"MoveDown", true, 4},
        {u"MoveUp", true, 5},  {u"close", false, 0}, {u"HIDE", false, 0},     {u"expand", false, 0},
        {u"Close ", false, 0}, {u"", false, 0},      {u"Navigate", false, 0}, {u"\uFF23lose", false, 0},
    };
    for (const auto& c : cases) {
        // An unknown name must leave the output as it was, so it starts with a value no name maps
        // to.
        std::int32_t id = -7;
        EXPECT_EQ(c.known, PanelExternal::lookupName(c.name, id));
        EXPECT_EQ(c.known ? c.id : -7, id);
    }
}

TEST(PanelExternal, CallsReachTheirActions)
{
    BridgePanel p;
    EXPECT_TRUE(p.external.invoke(kExternalClose, std::nullopt));
    EXPECT_TRUE(p.external.invoke(kExternalExpand, 2));
    // The result tells whether the number is known, not whether something was done, so this is
    // still true.
    EXPECT_TRUE(p.external.invoke(kExternalExpand, std::nullopt)); // without an argument: nothing
    EXPECT_TRUE(p.external.invoke(kExternalMoveDown, std::nullopt));
    EXPECT_TRUE(p.external.invoke(kExternalMoveUp, std::nullopt));
    EXPECT_FALSE(p.external.invoke(0, 1));
    EXPECT_FALSE(p.external.invoke(6, std::nullopt));
    EXPECT_FALSE(p.external.invoke(-1, std::nullopt));
    // MoveDown makes the panel free-floating for good before the drag starts; other bits stay.
    EXPECT_EQ((std::vector<std::string>{"show 0", "expand 2", "flags 3", "start drag", "stop drag"}),
              p.actions.calls);
}

TEST(PanelExternal, PageCallsThatRewriteOrCloseThePageArePostedAndRunAfterTheHandler)
{
    // Close, Expand and Hide would rewrite the page, close the control or ask a question from inside
    // the page's own event handler: the page's call only posts them.
    BridgePanel p;
    EXPECT_TRUE(p.external.call(kExternalClose, std::nullopt));
    EXPECT_TRUE(p.external.call(kExternalExpand, 2));
    EXPECT_TRUE(p.external.call(kExternalHide, 0));
    EXPECT_TRUE(p.external.call(kExternalMoveDown, std::nullopt)); // the drag starts at once
    EXPECT_TRUE(p.external.call(kExternalMoveUp, std::nullopt));
    EXPECT_FALSE(p.external.call(0, 1));
    EXPECT_FALSE(p.external.call(6, std::nullopt));
    EXPECT_EQ(
        (std::vector<std::string>{"post 1", "post 2 2", "post 3 0", "flags 3", "start drag", "stop drag"}),
        p.actions.calls);
    // Posting Hide has neither asked the question nor hidden the item yet.
    EXPECT_FALSE(p.hidden.isHidden("Ping"));

    // The posted call, run later, does the work.
    p.actions.calls.clear();
    EXPECT_TRUE(p.external.invoke(kExternalHide, 0));
    // The prompt asks in Chinese whether to hide the Ping traffic.
    EXPECT_EQ((std::vector<std::string>{"ask 你想隐藏Ping流量？", "hidden changed", "refresh"}),
              p.actions.calls);
}

TEST(PanelExternal, HideAsksByTheVisibleNumberingThenHidesSavesAndRefreshes)
{
    BridgePanel p;
    ASSERT_TRUE(p.external.invoke(kExternalHide, 2)); // Ping 0, DNS 1, HTTP 2 (Secret takes no number)
    EXPECT_EQ((std::vector<std::string>{"ask 你想隐藏HTTP流量？", "hidden changed", "refresh"}),
              p.actions.calls);
    // Hidden names are matched without regard to case, unlike the names of the calls.
    EXPECT_TRUE(p.hidden.isHidden("http"));
    // The save writes the whole list, so Secret appears along with the newly hidden HTTP.
    EXPECT_EQ((std::vector<std::string>{"HTTP", "Secret"}), p.section.saved);
}

TEST(PanelExternal, HideChangesNothingOnNoOrWithoutAnItem)
{
    BridgePanel p;
    p.actions.answer = false;
    ASSERT_TRUE(p.external.invoke(kExternalHide, 1));
    EXPECT_EQ((std::vector<std::string>{"ask 你想隐藏DNS流量？"}), p.actions.calls);
    EXPECT_FALSE(p.hidden.isHidden("DNS"));
    EXPECT_TRUE(p.section.saved.empty());

    p.actions.calls.clear();
    // The visible items are 0 to 2. An index outside them, or none, ends before the question is
    // asked, yet the call counts as handled.
    ASSERT_TRUE(p.external.invoke(kExternalHide, 3)); // beyond the last visible item
    ASSERT_TRUE(p.external.invoke(kExternalHide, std::nullopt));
    ASSERT_TRUE(p.external.invoke(kExternalHide, -1));
    EXPECT_TRUE(p.actions.calls.empty());
    // A collapsed adapter's items have no numbers.
    p.first->flags |= kObjectCollapsed;
    // With A collapsed, Ping and DNS drop out of the count and HTTP moves from 2 to 0.
    EXPECT_EQ(String("HTTP"), p.external.visibleItemName(0));
}

TEST(PanelExternal, HideNumbersItemsAsThePageAndTheRefreshDo)
{
    BridgePanel p;
    HtmlPanelDocument document;
    String page;
    ASSERT_TRUE(buildPage(p.model, &p.hidden, fakes::programTemplates(), 0, page));
    document.write(page);
    // Must follow write: the built page holds rows without names, and this step fills the elements
    // in by their ids.
    patchPage(p.model, &p.hidden, 0, document);

    // The row that shows an item's name and the Hide call of that row name the same item.
    const char* const shown[] = {"Ping", "DNS", "HTTP"};
    for (std::uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(String(shown[c]), p.external.visibleItemName(c)) << c;
        const auto* name = document.find("Name" + std::to_string(c));
        ASSERT_NE(nullptr, name) << c;
        EXPECT_EQ(shown[c], name->text.value_or("<unset>")) << c;
    }
    EXPECT_EQ(nullptr, document.find("Name3"));
    EXPECT_TRUE(p.external.visibleItemName(3).empty());
}

TEST(PanelExternal, HidePromptIsCutToItsLimit)
{
    BridgePanel p;
    const std::string longName(2000, 'x');
    // Inserted at the front, the long name takes number 0 and pushes Ping to 1.
    p.addItem(*p.first, longName.c_str(), 1, 0);
    p.actions.answer = false;
    ASSERT_TRUE(p.external.invoke(kExternalHide, 0));
    ASSERT_EQ(1u, p.actions.calls.size());
    // Equality, not an upper bound: a name of 2000 bytes must fill the prompt to its limit. The 4
    // is the length of "ask ".
    EXPECT_EQ(4u + PanelExternal::kHidePromptBytes, p.actions.calls[0].size()); // "ask " + the text
}

} // namespace nivo
