#include "web/web_panel_document.h"

#include "panel/panel_fixture.h"
#include "panel/panel_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace nivo {

using fakes::PanelModel;
using fakes::programTemplates;

namespace {

using namespace std::chrono_literals;

class NoSizing final : public PanelSizing {
public:
    void setControlRect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void sizeHiddenWindow(std::int32_t, std::int32_t) override {}
    void resizePanel(std::int32_t, std::int32_t) override {}
};

std::string hex(std::uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", id);
    return text;
}

// The CPU meter (object 0) and an expanded adapter (object 1) with the items "DNS" and "HTTP".
struct WebPanelFixture : PanelModel {
    WebPanelFixture()
    {
        adapter = &addAdapter("Wired", "10.0.0.2", true);
        http = &addItem(*adapter, "HTTP", 2048, 512);
        http->history[(model.lastCompletedSlot() + kHistorySlots - 1) % kHistorySlots] = {2048, 0};
        dns = &addItem(*adapter, "DNS", 300, 100);
        addMeter(kObjectCpu | kObjectCollapsed);
    }

    void refresh(bool force = false)
    {
        WebPanelDocument::Update update(document);
        panel.refreshPanel(force, 0, document, sizing);
    }

    MonitorObject* adapter = nullptr;
    TrafficItem* dns = nullptr;
    TrafficItem* http = nullptr;
    WebPanelDocument document{model, "?token=T"};
    PanelRefresh panel{model, &hidden, programTemplates()};
    NoSizing sizing;
};

std::string nextMessage(PageStream& stream)
{
    return stream.next(0ms).value_or("<none>");
}

// Where `operation` starts in `message`, failing the test when it is absent.
std::size_t at(const std::string& message, const std::string& operation)
{
    const std::size_t found = message.find(operation);
    EXPECT_NE(found, std::string::npos) << operation << " is not in " << message.substr(0, 2000);
    return found;
}

// The down points of the graph operation at `start`: "x0,y0,x1,y1,...".
std::string downPoints(const std::string& message, std::size_t start)
{
    const std::size_t open = message.find('[', message.find(",[", start) + 1);
    return message.substr(open + 1, message.find(']', open) - open - 1);
}

} // namespace

TEST(WebPanelDocument, SendsTheRebuildThenThePatchesInTheOrderOfTheWritesAndOnlyChangesAfterwards)
{
    WebPanelFixture panel;
    const auto stream = panel.document.openPage();
    ASSERT_TRUE(stream);
    EXPECT_EQ(nextMessage(*stream), "[[\"page\",\"\"]]"); // nothing built yet

    panel.refresh(true);
    const std::string first = nextMessage(*stream);
    EXPECT_EQ(first.rfind("[[\"page\",\"\\u003c!DOCTYPE html>", 0), 0u) << first.substr(0, 80);
    EXPECT_EQ(first.find("res://"), std::string::npos) << "pictures must come from the server";
    at(first, "/res/IDR_OBJECT?token=T");
    // Items in page order (DNS first), each before its object; then the graphs.
    const std::size_t dnsName = at(first, R"(["text","Name0",0,"DNS"])");
    const std::size_t httpName = at(first, R"(["text","Name1",0,"HTTP"])");
    const std::size_t adapterName = at(first, R"(["text","Object1",0,"Wired 10.0.0.2"])");
    const std::size_t dnsGraph = at(first, R"(["graph","ItemGraphic",0,true,)");
    const std::size_t httpGraph = at(first, R"(["graph","ItemGraphic",1,true,)");
    EXPECT_LT(dnsName, httpName);
    EXPECT_LT(httpName, adapterName);
    EXPECT_LT(adapterName, dnsGraph);
    EXPECT_LT(dnsGraph, httpGraph);
    // Same ids are told apart by position: each graph element shows its own item. Their last two
    // down points (x 181 and 185 of 185 pixels, y 0 at the top and 17 at the bottom) differ.
    EXPECT_EQ(downPoints(first, dnsGraph).substr(0, 4), "0,17") << "an idle start";
    EXPECT_TRUE(downPoints(first, dnsGraph).ends_with(",181,17,185,0"));
    EXPECT_TRUE(downPoints(first, httpGraph).ends_with(",181,0,185,0"));
    // The CPU meter (object 0) draws its usage only; the expanded adapter (object 1) shows no graph.
    at(first, R"(["attr","ObjectGraphic",0,"class",")" + hex(panel.model.objects().first()->id) + "\"]");
    at(first, R"(["graph","ObjectGraphic",0,false,)");
    at(first, R"(["attr","ObjectGraphic",1,"class","0"])");
    EXPECT_EQ(first.find(R"(["graph","ObjectGraphic",1,)"), std::string::npos);

    // A new second with the same layout: no page, only the texts that changed, and fresh graphs.
    panel.http->history[panel.model.lastCompletedSlot()] = {4096, 512};
    panel.refresh();
    const std::string second = nextMessage(*stream);
    EXPECT_EQ(second.find("\"page\""), std::string::npos);
    at(second, R"(["text","Down1",0,"4.0 kB/s"])");
    EXPECT_EQ(second.find(R"("Name0")"), std::string::npos) << "an unchanged name is not sent again";
    at(second, R"(["graph","ItemGraphic",1,true,)");
    EXPECT_EQ(nextMessage(*stream), "<none>");
}

TEST(WebPanelDocument, APageOpenedLaterFirstGetsTheWholeCurrentPageWithItsGraphs)
{
    WebPanelFixture panel;
    panel.refresh(true);
    panel.http->history[panel.model.lastCompletedSlot()] = {4096, 512};
    panel.refresh();

    const auto late = panel.document.openPage();
    ASSERT_TRUE(late);
    const std::string snapshot = nextMessage(*late);
    EXPECT_EQ(snapshot.rfind("[[\"page\",", 0), 0u);
    // The page carries the writes applied: the latest rate and names, as text of their elements.
    at(snapshot, R"(id=\"Down1\")");
    at(snapshot, "4.0 kB/s");
    at(snapshot, "Wired 10.0.0.2");
    at(snapshot, R"(["graph","ItemGraphic",0,)");
    at(snapshot, R"(["graph","ItemGraphic",1,)");
    EXPECT_EQ(nextMessage(*late), "<none>") << "nothing sent twice";

    // From then on it gets what the others get.
    panel.http->history[panel.model.lastCompletedSlot()] = {8192, 512};
    panel.refresh();
    at(nextMessage(*late), R"(["text","Down1",0,"8.0 kB/s"])");
}

TEST(WebPanelDocument, ASlowPageIsDroppedWhileTheRefreshGoesOnAndThePagesAreBounded)
{
    WebPanelFixture panel;
    const auto slow = panel.document.openPage();
    const auto reader = panel.document.openPage();
    ASSERT_TRUE(slow && reader);

    const auto started = std::chrono::steady_clock::now();
    for (std::uint32_t second = 0; second <= WebPanelDocument::kQueuedBatches + 1; ++second) {
        panel.http->history[panel.model.lastCompletedSlot()] = {1000 + second, 0};
        panel.refresh(second == 0);
        ASSERT_TRUE(reader->next(0ms)) << "second " << second;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the refresh never waits on a page";
    EXPECT_TRUE(slow->ended());
    EXPECT_FALSE(slow->next(0ms));
    EXPECT_FALSE(reader->ended());
    EXPECT_EQ(panel.document.openPages(), 1u);

    std::vector<std::shared_ptr<PageStream>> pages{reader};
    while (pages.size() < WebPanelDocument::kMaxPages)
        pages.push_back(panel.document.openPage());
    EXPECT_TRUE(pages.back());
    EXPECT_FALSE(panel.document.openPage()) << "at most " << WebPanelDocument::kMaxPages << " pages";
    pages.back()->end(); // a page that went away makes room
    EXPECT_TRUE(panel.document.openPage());
}

TEST(WebPanelDocument, NoticesReachEveryOpenPageAsText)
{
    WebPanelFixture panel;
    const auto page = panel.document.openPage();
    nextMessage(*page);
    panel.document.notice("无法初始化 <b>\"x\"</b>");
    EXPECT_EQ(nextMessage(*page), R"([["notice","无法初始化 \u003cb>\"x\"\u003c/b>"]])");
}

} // namespace nivo
