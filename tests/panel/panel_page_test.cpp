/*
 * Checks the HTML text that buildPage assembles from the program's templates and a traffic model.
 * Structure is tested by loading the text into an HtmlPanelDocument and looking elements up by id;
 * order, colours and leftover placeholders are tested by searching the text itself. The page
 * carries numbers for objects and visible items, and these same numbers appear in the element ids
 * and in the script calls. Connection and item names are kept out of it.
 */
#include "panel/panel_page.h"

#include "panel/html_panel_document.h"
#include "panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

using fakes::occurrences;
using fakes::PanelModel;
using fakes::programTemplates;

namespace {

// A failed build is reported here but does not stop the test, since gtest's ASSERT macros need a
// function that returns void.
std::string build(PanelModel& m, std::uint32_t flags = 0)
{
    String page;
    EXPECT_TRUE(buildPage(m.model, &m.hidden, programTemplates(), flags, page));
    return page.str();
}

// The program's layout: CPU, disk, then adapters in reverse order of creation.
struct TwoExpandedAdapters : PanelModel {
    TwoExpandedAdapters()
    {
        // Added last to first, because each object goes in at the front. The page order is CPU 0,
        // disk 1, wired 2, wifi 3, lan 4.
        lan = &addAdapter("Local Area Connection", "192.168.0.5", false);
        wifi = &addAdapter("Wireless", "10.0.0.2", true);
        wired = &addAdapter("Wired", "10.0.0.3", true);
        addMeter(kObjectDisk | kObjectCollapsed);
        addMeter(kObjectCollapsed | kObjectCpu);
        // wired (Object2): three visible, one hidden; wifi (Object3): two visible.
        https = &addItem(*wired, "HTTPS");
        // Lies between DNS and HTTPS in the list, so a number wasted on it would make HTTPS 3
        // instead of 2.
        addItem(*wired, "Secret");
        dns = &addItem(*wired, "DNS");
        ping = &addItem(*wired, "Ping");
        arp = &addItem(*wifi, "ARP");
        http = &addItem(*wifi, "HTTP");
        addItem(*lan, "NotShown"); // a collapsed adapter shows no items
        // Written in lower case on purpose: it has to hide "Secret" all the same.
        hidden.hideItem("secret");
    }
    MonitorObject* lan;
    MonitorObject* wifi;
    MonitorObject* wired;
    TrafficItem* https;
    TrafficItem* dns;
    TrafficItem* ping;
    TrafficItem* arp;
    TrafficItem* http;
};

} // namespace

TEST(PanelPage, NumbersObjectsAndVisibleItemsAcrossObjects)
{
    TwoExpandedAdapters m;
    HtmlPanelDocument document;
    document.write(String(build(m).c_str()));

    for (unsigned n = 0; n < 5; ++n) {
        for (const char* prefix :
             {"Object", "ObjectUp", "ObjectDown", "ObjectWhole", "ObjectPicture", "ObjectUpDown"})
            EXPECT_EQ(1u, document.count(prefix + std::to_string(n))) << prefix << n;
        const auto* whole = document.find("ObjectWhole" + std::to_string(n));
        // Stops the test before a missing element is dereferenced on the next line.
        ASSERT_NE(nullptr, whole);
        EXPECT_EQ("window.external.Expand(" + std::to_string(n) + ")", *whole->attribute("onclick"));
    }
    EXPECT_EQ(0u, document.count("Object5"));
    // Items in list order (newest first), numbered without gaps; the hidden one has no block.
    const TrafficItem* expected[] = {m.ping, m.dns, m.https, m.http, m.arp};
    // The item graphs share one id, so they are told apart by position, and the class of each
    // carries its item's identity.
    ASSERT_EQ(5u, document.count("ItemGraphic"));
    for (unsigned c = 0; c < 5; ++c) {
        for (const char* prefix : {"Name", "Up", "Down"})
            EXPECT_EQ(1u, document.count(prefix + std::to_string(c))) << prefix << c;
        char identity[16];
        // Upper-case hexadecimal without leading zeros: an id of 26 reads "1A". A 32-bit id needs
        // at most eight digits and the terminator.
        std::snprintf(identity, sizeof identity, "%X", expected[c]->id);
        EXPECT_EQ(identity, *document.find("ItemGraphic", c)->attribute("class")) << c;
    }
    EXPECT_EQ(0u, document.count("Name5"));
    const std::string page = document.page().str();
    // The closing bracket is part of the search, so Hide(1) could not be mistaken for the start of
    // Hide(10).
    for (unsigned c = 0; c < 5; ++c)
        EXPECT_EQ(1u, occurrences(page, "window.external.Hide(" + std::to_string(c) + ")")) << c;
    // Item rows sit inside their object's block: wired's rows between Object2 and Object3.
    EXPECT_LT(page.find("id=\"ObjectWhole2\""), page.find("id=\"Name0\""));
    // Name2 is wired's last visible item and Name3 is wifi's first. The counts above have shown
    // that these ids exist; find gives the largest value for a missing one, which would satisfy
    // the comparison on the right-hand side.
    EXPECT_LT(page.find("id=\"Name2\""), page.find("id=\"ObjectWhole3\""));
    EXPECT_LT(page.find("id=\"ObjectWhole3\""), page.find("id=\"Name3\""));
    // The object graphs keep their placeholder class until the refresh writes it.
    ASSERT_EQ(5u, document.count("ObjectGraphic"));
    EXPECT_EQ("@NIVO_OBJECT_CLASS@", *document.find("ObjectGraphic", 4)->attribute("class"));
    // One for each object graph, so no other placeholder is left in the page.
    EXPECT_EQ(5u, occurrences(page, "@NIVO_"));
    EXPECT_EQ(std::string::npos, page.find("NotShown"));
}

TEST(PanelPage, CollapsedAdaptersShowNoItemElements)
{
    PanelModel m;
    MonitorObject& adapter = m.addAdapter("LAN", "192.168.0.5", false);
    // Gives the collapsed adapter something to leave out; without an item the searches below would
    // prove nothing.
    m.addItem(adapter, "HTTP");
    m.addMeter(kObjectDisk | kObjectCollapsed);
    const std::string page = build(m);
    EXPECT_EQ(std::string::npos, page.find("ItemGraphic"));
    EXPECT_EQ(std::string::npos, page.find("window.external.Hide"));
    // The placeholder for the items has to be removed even when no rows take its place.
    EXPECT_EQ(std::string::npos, page.find("@NIVO_ITEM"));
    EXPECT_EQ(2u, occurrences(page, "id=\"ObjectGraphic\""));
}

TEST(PanelPage, StylesChangeBackgroundsOnly)
{
    TwoExpandedAdapters m;
    const std::string normal = build(m, 0);
    const std::string alternative = build(m, option_flag::kAlternativeStyle);

    EXPECT_NE(std::string::npos, normal.find("background-color:#FFFFFF"));
    EXPECT_EQ(std::string::npos, normal.find("_ALT"));
    // The closing bracket keeps the _ALT names from matching. There are five objects, and five
    // visible items for the line below.
    EXPECT_EQ(5u, occurrences(normal, "url(res://Nivo.exe/IDR_OBJECT)"));
    EXPECT_EQ(5u, occurrences(normal, "url(res://Nivo.exe/IDR_ITEM)"));

    EXPECT_NE(std::string::npos, alternative.find("background-color:#001859"));
    EXPECT_EQ(5u, occurrences(alternative, "url(res://Nivo.exe/IDR_OBJECT_ALT)"));
    EXPECT_EQ(5u, occurrences(alternative, "url(res://Nivo.exe/IDR_ITEM_ALT)"));
    // The style may not change how often these colours occur, whatever it does to the backgrounds.
    for (const char* colour : {"#2459DE", "#7B9BEB", "#9F696A", "#808080"})
        EXPECT_EQ(occurrences(normal, colour), occurrences(alternative, colour)) << colour;
}

TEST(PanelPage, PageFrameAsTheProgramShowsIt)
{
    PanelModel m;
    m.addMeter(kObjectCollapsed | kObjectCpu);
    HtmlPanelDocument document;
    document.write(String(build(m).c_str()));
    const std::string page = document.page().str();

    // Position 0, not merely present: nothing may come before the doctype.
    EXPECT_EQ(0u, page.find("<!DOCTYPE html>"));
    EXPECT_NE(std::string::npos, page.find("<meta http-equiv=\"Content-Language\" content=\"zh-CN\">"));
    EXPECT_NE(std::string::npos, page.find("overflow:hidden"));
    const auto* main = document.find("Main");
    ASSERT_NE(nullptr, main);
    EXPECT_EQ("position:relative;width:358px", *main->attribute("style"));
    // The close button's title is the program's own text in its code page.
    EXPECT_NE(std::string::npos, page.find("title=\"关闭\""));
    // The method names in these handlers must match lookupName's exactly, case included, or the
    // page's calls are not recognised.
    EXPECT_NE(std::string::npos, page.find("onclick=\"window.external.Close()\""));
    EXPECT_NE(std::string::npos, page.find("onmousedown=\"window.external.MoveDown()\""));
    EXPECT_NE(std::string::npos, page.find("onmouseup=\"window.external.MoveUp()\""));
}

TEST(PanelPage, MissingTemplateFailsWithoutTouchingThePage)
{
    PanelModel m;
    m.addMeter(kObjectCollapsed | kObjectCpu);
    // The model has no items, yet a missing item template must fail the build too, so success does
    // not depend on what is displayed.
    for (unsigned id : {kPageTemplate, kObjectTemplate, kItemTemplate}) {
        fakes::ScriptedTemplates templates;
        templates.missing = id;
        // Filled beforehand, so a page that was cleared or half written before the failure would
        // be noticed.
        String page("old page");
        EXPECT_FALSE(buildPage(m.model, &m.hidden, templates, 0, page)) << id;
        EXPECT_EQ(String("old page"), page) << id;
    }
}

TEST(PanelPage, NamesNeverEnterThePageText)
{
    PanelModel m;
    MonitorObject& adapter = m.addAdapter("<b>LAN</b>", "1.2.3.4", true);
    // Pasted into the text, this name would add a script element and a placeholder that a later
    // replacement could expand.
    m.addItem(adapter, "<script>x()</script>@NIVO_ITEM@");
    const std::string page = build(m);
    EXPECT_EQ(std::string::npos, page.find("<script>"));
    EXPECT_EQ(std::string::npos, page.find("<b>"));
    // The item still gets its row; only its name stays out until the refresh sets it.
    EXPECT_EQ(1u, occurrences(page, "id=\"Name0\""));
}

} // namespace nivo
