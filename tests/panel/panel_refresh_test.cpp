/*
 * Checks how a traffic model becomes the panel's page: buildPage makes the markup, the document
 * takes it in, patchPage fills in titles, rates and pictures, and attachGraphs gives graph
 * elements their painters. PanelRefresh combines building and patching and decides when a patch in
 * place is enough. The tests work on an in-memory document with a fake model, then read elements
 * back by id and position. A page must be written before it is patched, since patching looks up
 * elements that the templates created.
 */
#include "panel/panel_refresh.h"

#include "capture/fakes.h"
#include "panel/html_panel_document.h"
#include "panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

using fakes::PanelModel;
using fakes::programTemplates;

namespace {

// Turns each sizing call into one entry of a single list, so a test compares the arguments and
// also the order across the three methods.
class RecordingSizing : public PanelSizing {
public:
    void setControlRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override
    {
        calls.push_back("control " + std::to_string(left) + "," + std::to_string(top) + "," +
                        std::to_string(right) + "," + std::to_string(bottom));
    }
    void sizeHiddenWindow(std::int32_t width, std::int32_t height) override
    {
        calls.push_back("hidden " + std::to_string(width) + "x" + std::to_string(height));
    }
    void resizePanel(std::int32_t width, std::int32_t height) override
    {
        calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    std::vector<std::string> calls;
};

// Gives the form in which class attributes carry an identity: uppercase hexadecimal without prefix
// or padding, so 26 becomes "1A".
std::string hex(std::uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", id);
    return text;
}

// A missing element and a text that was never set give the same marker, which keeps both apart
// from a text set to "". Elements may share an id; position picks one.
std::string text(HtmlPanelDocument& document, const std::string& id, std::uint32_t position = 0)
{
    auto* element = document.find(id, position);
    return element && element->text ? *element->text : "<unset>";
}

std::string attribute(HtmlPanelDocument& document, const std::string& id, const char* name,
                      std::uint32_t position = 0)
{
    auto* element = document.find(id, position);
    const std::string* value = element ? element->attribute(name) : nullptr;
    return value ? *value : "<unset>";
}

// CPU (0), disk (1), an expanded adapter with two items, one of them hidden (2), a collapsed one (3).
struct PatchedPanel : PanelModel {
    explicit PatchedPanel(std::uint32_t flags = 0)
    {
        advanceTo(7);
        // Objects show on the page in the reverse of the order they are added: the meter added
        // last becomes Object0, this adapter Object3. The pointers are used after later additions,
        // so existing objects must stay where they are in memory.
        collapsed = &addAdapter("Local Area Connection", "192.168.0.5", false);
        expanded = &addAdapter("Wireless Network Connection", "10.0.0.2", true);
        disk = &addMeter(kObjectDisk | kObjectCollapsed);
        cpu = &addMeter(kObjectCollapsed | kObjectCpu);
        const std::uint32_t k = model.lastCompletedSlot();
        cpu->history[k] = {37, 0};
        disk->history[k] = {4096, 0};
        collapsed->history[k] = {3145728, 100};
        // Both rates are nonzero, so the empty texts of the expanded adapter prove that expansion
        // suppresses them, and not that a zero rate formats as nothing.
        expanded->history[k] = {5000, 5000};
        // The second in progress holds other values; nothing shows them.
        cpu->history[model.sampleIndex()] = {99, 99};
        collapsed->history[model.sampleIndex()] = {1, 1};
        // Added as "Hidden" and hidden as "HIDDEN", so matching must ignore case. A hidden item
        // takes no number: DNS becomes Name0.
        addItem(*expanded, "Hidden", 1, 1);
        dns = &addItem(*expanded, "DNS", 2049, 0);
        hidden.hideItem("HIDDEN");
        String page;
        // An EXPECT, since the ASSERT macros return from the enclosing function and cannot be used
        // in a constructor.
        EXPECT_TRUE(buildPage(model, &hidden, programTemplates(), flags, page));
        document.write(page);
        patchPage(model, &hidden, flags, document);
    }
    MonitorObject* cpu;
    MonitorObject* disk;
    MonitorObject* expanded;
    MonitorObject* collapsed;
    TrafficItem* dns;
    HtmlPanelDocument document;
};

} // namespace

TEST(PanelRefresh, FormatRate)
{
    const struct {
        std::uint32_t rate;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "1 B/s"},
        {100, "100 B/s"},
        {2048, "2048 B/s"},
        {2049, "2.0 kB/s"},
        {1572864, "1536.0 kB/s"},
        {2097152, "2048.0 kB/s"},
        {3145728, "3.0 MB/s"},
        {0xFFFFFFFFu, "4.0 GB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.text), formatRate(c.rate).str()) << c.rate;
}

// The title is the shortened name, one space and an address. Dropping "Connection" leaves the
// space before it, hence two spaces after "Local Area". The Intel name is cut to 15 bytes,
// "Intel(R) PRO/10". The internet address replaces the local one only when the flag is set and
// that address is not empty.
TEST(PanelRefresh, AdapterTitleDropsNoiseWordsCutsAndAddsTheAddress)
{
    const struct {
        const char* connection;
        const char* address;
        const char* internet;
        std::uint32_t flags;
        const char* title;
    } cases[] = {
        {"Local Area Connection", "192.168.0.5", "", 0, "Local Area  192.168.0.5"},
        {"Wireless Network Connection 2", "10.0.0.2", "", 0, "Wireless 2 10.0.0.2"},
        {"Intel(R) PRO/1000 MT Adapter", "10.0.0.3", "", 0, "Intel(R) PRO/10 10.0.0.3"},
        {"本地网络适配器", "10.0.0.4", "", 0, "本地 10.0.0.4"},
        {"Ethernet", "10.0.0.5", "203.0.113.7", 0, "Ethernet 10.0.0.5"},
        {"Ethernet", "10.0.0.5", "203.0.113.7", option_flag::kShowInternetAddress, "Ethernet 203.0.113.7"},
        {"Ethernet", "10.0.0.5", "", option_flag::kShowInternetAddress, "Ethernet 10.0.0.5"},
        {"Connection", "", "", 0, " "},
    };
    for (const auto& c : cases) {
        AdapterEntry entry;
        entry.connectionName = c.connection;
        MonitorObject object;
        object.adapter = &entry;
        object.addressText = c.address;
        EXPECT_EQ(std::string(c.title), objectTitle(object, String(c.internet), c.flags).str())
            << c.connection;
    }
}

// The reason follows the address in parentheses only when the adapter is expanded and the reason
// is not empty.
TEST(PanelRefresh, AdapterTitleSaysWhyAnExpandedCaptureWaits)
{
    class WaitingCapture final : public CaptureCondition {
    public:
        String waitingReason() const override { return String(reason); }
        std::string reason;
    };
    const struct {
        bool expanded;
        const char* reason;
        const char* title;
    } cases[] = {
        {true, "interface is down", "Ethernet 10.0.0.5 (interface is down)"},
        {true, "", "Ethernet 10.0.0.5"},
        {false, "interface is down", "Ethernet 10.0.0.5"}, // a collapsed adapter waits for nothing
    };
    for (const auto& c : cases) {
        AdapterEntry entry;
        entry.connectionName = "Ethernet";
        WaitingCapture capture;
        capture.reason = c.reason;
        MonitorObject object;
        object.adapter = &entry;
        object.addressText = "10.0.0.5";
        object.captureCondition = &capture;
        object.flags = c.expanded ? 0 : kObjectCollapsed;
        EXPECT_EQ(std::string(c.title), objectTitle(object, String(), 0).str()) << c.reason << c.expanded;
    }
}

// Follows the internet address from the lookup through one tick into the title. The lookup and the
// option are set before the tick, and the clock stands one past the lookup interval, so this
// single tick makes exactly one request.
TEST(PanelRefresh, AdapterTitleShowsTheAddressTheSamplerFetched)
{
    fakes::FakeClock clock;
    PanelModel m(clock);
    m.addAdapter("Local Area Connection", "192.168.0.5", false);
    fakes::FakeLookup lookup;
    lookup.answer = "203.0.113.7";
    m.model.setExternalAddressLookup(&lookup);
    m.model.setFlags(option_flag::kShowInternetAddress);
    clock.time = TrafficModel::kExternalLookupInterval + 1;
    m.model.tick();
    ASSERT_EQ(1, lookup.calls);

    const struct {
        std::uint32_t flags;
        const char* title;
    } cases[] = {{option_flag::kShowInternetAddress, "Local Area  203.0.113.7"},
                 {0, "Local Area  192.168.0.5"}};
    // The model keeps its own flag set in both rounds. The title follows the flags passed to
    // buildPage and patchPage, so the second round shows the local address although a fetched one
    // is there.
    for (const auto& c : cases) {
        HtmlPanelDocument document;
        String page;
        ASSERT_TRUE(buildPage(m.model, &m.hidden, programTemplates(), c.flags, page));
        document.write(page);
        patchPage(m.model, &m.hidden, c.flags, document);
        EXPECT_EQ(c.title, text(document, "Object0")) << c.flags;
    }
}

TEST(PanelRefresh, TitleCutKeepsWholeCharacters)
{
    // 14 single bytes and one multibyte character: the cut at 15 bytes drops the whole character.
    AdapterEntry entry;
    // In UTF-8 the last character takes bytes 15 to 17, so a plain cut after 15 bytes would leave
    // its first byte alone, which is no valid text.
    entry.connectionName = "abcdefghijklmn网";
    MonitorObject object;
    object.adapter = &entry;
    object.addressText = "1.2.3.4";
    EXPECT_EQ(std::string("abcdefghijklmn 1.2.3.4"), objectTitle(object, String(), 0).str());
}

TEST(PanelRefresh, MetersShowTheirRatesWithoutTooltipOrHand)
{
    PatchedPanel p;
    auto& d = p.document;
    EXPECT_EQ("CPU", text(d, "Object0"));
    EXPECT_EQ("37 %", text(d, "ObjectDown0"));
    EXPECT_EQ("CPU Usage", attribute(d, "ObjectDown0", "title"));
    EXPECT_EQ("", text(d, "ObjectUp0"));
    EXPECT_EQ("Up", attribute(d, "ObjectUp0", "title"));
    EXPECT_EQ("Disk", text(d, "Object1"));
    EXPECT_EQ("4.0 kB/s", text(d, "ObjectDown1"));
    EXPECT_EQ("Read", attribute(d, "ObjectDown1", "title"));
    EXPECT_EQ("", text(d, "ObjectUp1"));
    EXPECT_EQ("Write", attribute(d, "ObjectUp1", "title"));
    for (unsigned n : {0u, 1u}) {
        const std::string whole = "ObjectWhole" + std::to_string(n);
        EXPECT_EQ("default", d.find(whole)->styleValue("cursor")) << n;
        EXPECT_EQ("", attribute(d, whole, "title")) << n;
        EXPECT_EQ("res://Nivo.exe/IDR_UP_DOWN_EMPTY",
                  attribute(d, "ObjectUpDown" + std::to_string(n), "src"));
    }
    EXPECT_EQ("res://Nivo.exe/IDR_CPU", attribute(d, "ObjectPicture0", "src"));
    EXPECT_EQ("res://Nivo.exe/IDR_DISK", attribute(d, "ObjectPicture1", "src"));
    EXPECT_EQ(hex(p.cpu->id), attribute(d, "ObjectGraphic", "class", 0));
    EXPECT_EQ(hex(p.disk->id), attribute(d, "ObjectGraphic", "class", 1));
}

TEST(PanelRefresh, AdaptersCollapsedAndExpanded)
{
    PatchedPanel p;
    auto& d = p.document;
    // Expanded (2): no rates of its own, no graph of its own, its visible item below it.
    EXPECT_EQ("Wireless  10.0.0.2", text(d, "Object2"));
    EXPECT_EQ("", text(d, "ObjectDown2"));
    EXPECT_EQ("", text(d, "ObjectUp2"));
    EXPECT_EQ("Down", attribute(d, "ObjectDown2", "title"));
    EXPECT_EQ("Click to collapse", attribute(d, "ObjectWhole2", "title"));
    EXPECT_EQ("hand", d.find("ObjectWhole2")->styleValue("cursor"));
    EXPECT_EQ("res://Nivo.exe/IDR_ADAPTER_EXPANDED", attribute(d, "ObjectPicture2", "src"));
    EXPECT_EQ("res://Nivo.exe/IDR_UP_DOWN", attribute(d, "ObjectUpDown2", "src"));
    // Identity 0 stands for no graph here: attachGraphs adds no painter to such an element.
    EXPECT_EQ("0", attribute(d, "ObjectGraphic", "class", 2));
    // Collapsed (3): its rates of the last completed second.
    EXPECT_EQ("Local Area  192.168.0.5", text(d, "Object3"));
    EXPECT_EQ("3.0 MB/s", text(d, "ObjectDown3"));
    EXPECT_EQ("100 B/s", text(d, "ObjectUp3"));
    EXPECT_EQ("Up", attribute(d, "ObjectUp3", "title"));
    EXPECT_EQ("Click to expand", attribute(d, "ObjectWhole3", "title"));
    EXPECT_EQ("res://Nivo.exe/IDR_ADAPTER", attribute(d, "ObjectPicture3", "src"));
    EXPECT_EQ(hex(p.collapsed->id), attribute(d, "ObjectGraphic", "class", 3));
    // The one visible item.
    EXPECT_EQ("DNS", text(d, "Name0"));
    EXPECT_EQ("2.0 kB/s", text(d, "Down0"));
    EXPECT_EQ("Down", attribute(d, "Down0", "title"));
    EXPECT_EQ("", text(d, "Up0"));
    EXPECT_EQ("Up", attribute(d, "Up0", "title"));
    EXPECT_EQ(hex(p.dns->id), attribute(d, "ItemGraphic", "class", 0));
    EXPECT_EQ(nullptr, d.find("Name1"));
}

// An item name that holds markup must arrive as plain text: the element keeps the raw string, and
// rendering escapes its angle brackets. The adapter is expanded so that its item has a row.
TEST(PanelRefresh, TextsAreElementTextNotMarkup)
{
    PanelModel m;
    MonitorObject& adapter = m.addAdapter("LAN", "1.2.3.4", true);
    m.addItem(adapter, "<img src=x onerror=alert(1)>", 5, 0);
    HtmlPanelDocument document;
    String page;
    ASSERT_TRUE(buildPage(m.model, &m.hidden, programTemplates(), 0, page));
    document.write(page);
    patchPage(m.model, &m.hidden, 0, document);
    EXPECT_EQ("<img src=x onerror=alert(1)>", text(document, "Name0"));
    const std::string rendered = document.render();
    EXPECT_EQ(std::string::npos, rendered.find("<img src=x"));
    EXPECT_NE(std::string::npos, rendered.find("&lt;img src=x onerror=alert(1)&gt;"));
}

// attachGraphs reads the class of a graph element as an identity, looks it up in the model, and
// adds a painter whose cookie it stores in the object or item. That stored cookie is how the next
// call knows which behavior to remove.
TEST(PanelRefresh, AttachGraphsOnlyToLiveIdentitiesAndReplacesCookies)
{
    PatchedPanel p;
    auto& d = p.document;
    attachGraphs(p.model, d);
    // Three collapsed objects and one item get a painter; the expanded adapter ("0") none.
    const auto behaviors = [&](const char* id, std::uint32_t k) { return d.find(id, k)->behaviors; };
    ASSERT_EQ(1u, behaviors("ItemGraphic", 0).size());
    EXPECT_EQ(GraphTarget::Kind::Item, behaviors("ItemGraphic", 0)[0].target.kind);
    EXPECT_EQ(p.dns->id, behaviors("ItemGraphic", 0)[0].target.id);
    EXPECT_EQ(p.dns->graphCookie, behaviors("ItemGraphic", 0)[0].cookie);
    EXPECT_TRUE(behaviors("ObjectGraphic", 2).empty());
    EXPECT_EQ(0u, p.expanded->graphCookie);
    for (std::uint32_t n : {0u, 1u, 3u}) {
        ASSERT_EQ(1u, behaviors("ObjectGraphic", n).size()) << n;
        EXPECT_EQ(GraphTarget::Kind::Object, behaviors("ObjectGraphic", n)[0].target.kind);
    }
    EXPECT_EQ(p.cpu->id, behaviors("ObjectGraphic", 0)[0].target.id);
    EXPECT_EQ(p.cpu->graphCookie, behaviors("ObjectGraphic", 0)[0].cookie);

    // The next refresh removes the previous behavior before it adds the new one.
    const std::uint32_t oldCookie = p.dns->graphCookie;
    attachGraphs(p.model, d);
    // The old cookie was saved beforehand because attaching overwrites graphCookie. Without the
    // removal, painters would pile up on the element with each refresh.
    EXPECT_EQ(std::vector<std::uint32_t>{oldCookie}, d.find("ItemGraphic", 0)->removedCookies);
    ASSERT_EQ(1u, behaviors("ItemGraphic", 0).size());
    EXPECT_NE(oldCookie, p.dns->graphCookie);

    // Classes that name nothing alive get no painter: an expired item, an object's id on an item
    // element, text that is no number.
    for (const char* bad : {"0", "FFFFFFF0", "zz", ""}) {
        d.element("ItemGraphic", 0)->setClassName(bad);
        d.find("ItemGraphic", 0)->behaviors.clear();
        attachGraphs(p.model, d);
        EXPECT_TRUE(behaviors("ItemGraphic", 0).empty()) << bad;
    }
    // Identities are looked up by kind: the CPU's is alive, but an ItemGraphic element accepts
    // only an item's.
    d.element("ItemGraphic", 0)->setClassName(hex(p.cpu->id).c_str());
    attachGraphs(p.model, d);
    EXPECT_TRUE(behaviors("ItemGraphic", 0).empty());
}

// The parser reads uppercase hexadecimal digits from the start and stops at the first other
// character, so "1a" gives 1. It fails without at least one digit and when the value passes 32
// bits, as with the nine digits of "100000000".
TEST(PanelRefresh, ParseIdentity)
{
    const struct {
        const char* text;
        bool ok;
        std::uint32_t id;
    } cases[] = {
        {"0", true, 0},
        {"1A", true, 0x1A},
        {"FFFFFFFF", true, 0xFFFFFFFFu},
        {"100000000", false, 0},
        {"", false, 0},
        {"x1", false, 0},
        {"1a", true, 1},
        {"@NIVO_OBJECT_CLASS@", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t id = 12345;
        EXPECT_EQ(c.ok, parseIdentity(c.text, id)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.id, id) << c.text;
        }
    }
}

// The steps build on each other: each refresh compares the layout with the signature left by the
// one before. Rates are no part of that signature, and items count only while their adapter is
// expanded. An unchanged pageWrites() means the page was only patched.
TEST(PanelRefresh, RebuildsOnlyWhenTheLayoutChanges)
{
    PanelModel m;
    m.advanceTo(3);
    MonitorObject& adapter = m.addAdapter("LAN", "1.2.3.4", false);
    m.addMeter(kObjectCollapsed | kObjectCpu);
    HtmlPanelDocument document;
    // The rebuild takes the rendered size of "Main" and asks for one pixel more in height: 66
    // becomes 67.
    document.setRenderedSize("Main", 358, 66);
    RecordingSizing sizing;
    PanelRefresh refresh(m.model, &m.hidden, programTemplates());

    // The first refresh of a window is forced and sizes the hidden window.
    ASSERT_TRUE(refresh.refreshPanel(true, 0, document, sizing));
    EXPECT_EQ(1, document.pageWrites());
    EXPECT_EQ((std::vector<std::string>{"control 0,0,358,67", "hidden 358x67"}), sizing.calls);
    EXPECT_EQ("CPU", text(document, "Object0"));

    // Rates alone: patched in place, no rebuild, no resize.
    sizing.calls.clear();
    adapter.history[m.model.lastCompletedSlot()].down = 100;
    ASSERT_TRUE(refresh.refreshPanel(false, 0, document, sizing));
    EXPECT_EQ(1, document.pageWrites());
    EXPECT_TRUE(sizing.calls.empty());
    EXPECT_EQ("100 B/s", text(document, "ObjectDown1"));

    // Hiding an item of a collapsed adapter changes nothing; expanding it does.
    m.addItem(adapter, "HTTP", 10, 0);
    m.hidden.hideItem("HTTP");
    ASSERT_TRUE(refresh.refreshPanel(false, 0, document, sizing));
    EXPECT_EQ(1, document.pageWrites());
    adapter.flags &= ~kObjectCollapsed;
    // Set before the refresh, which measures the page it has just written. An unforced rebuild
    // resizes the panel itself, where the forced one sized the hidden window.
    document.setRenderedSize("Main", 358, 100);
    ASSERT_TRUE(refresh.refreshPanel(false, 0, document, sizing));
    EXPECT_EQ(2, document.pageWrites());
    EXPECT_EQ((std::vector<std::string>{"control 0,0,358,101", "resize 358x101"}), sizing.calls);
    // Unhiding the item of the expanded adapter rebuilds, and the item shows.
    m.hidden.unhideItem("http");
    ASSERT_TRUE(refresh.refreshPanel(false, 0, document, sizing));
    EXPECT_EQ(3, document.pageWrites());
    EXPECT_EQ("HTTP", text(document, "Name0"));
    // A forced refresh always rebuilds.
    ASSERT_TRUE(refresh.refreshPanel(true, 0, document, sizing));
    EXPECT_EQ(4, document.pageWrites());
}

// The new signature is stored even when building fails, but the document is written only after
// building succeeds. So a missing template leaves the old page standing, and unforced refreshes do
// not try the same layout again.
TEST(PanelRefresh, FailedRebuildKeepsThePageAndTheNewSignature)
{
    PanelModel m;
    MonitorObject& adapter = m.addAdapter("LAN", "1.2.3.4", false);
    HtmlPanelDocument document;
    RecordingSizing sizing;
    fakes::ScriptedTemplates templates;
    PanelRefresh refresh(m.model, &m.hidden, templates);
    ASSERT_TRUE(refresh.refreshPanel(true, 0, document, sizing));
    const String firstPage = document.page();
    // "Main" has no size here: nothing is resized.
    EXPECT_TRUE(sizing.calls.empty());

    adapter.flags &= ~kObjectCollapsed;
    // The adapter has no items, yet expanding it with this template missing fails the build.
    templates.missing = kItemTemplate;
    EXPECT_FALSE(refresh.refreshPanel(false, 0, document, sizing));
    EXPECT_EQ(firstPage, document.page());
    // The failed layout counts as seen: the next refresh patches without rebuilding.
    templates.missing = 0;
    EXPECT_TRUE(refresh.refreshPanel(false, 0, document, sizing));
    EXPECT_EQ(1, document.pageWrites());

    // Without a document (no browser) the rebuild fails before anything is patched.
    document.setWritable(false);
    EXPECT_FALSE(refresh.refreshPanel(true, 0, document, sizing));
    // Without this the unforced call would find the layout unchanged and not try a rebuild. A
    // cleared signature makes it rebuild, and fail like the forced one.
    refresh.clearSignature();
    EXPECT_FALSE(refresh.refreshPanel(false, 0, document, sizing));
}

} // namespace nivo
