/*
 * Checks the running totals that are built up from a model's completed seconds, kept by adapter
 * and by pair of adapter and item name. Each call of addCompletedSecond adds what the model shows
 * at that moment, and also decides which old totals to drop. The fixture's adapters are filled by
 * hand, without ticks.
 */
#include "model/traffic_totals.h"

#include "panel/panel_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

// A stream of new names (a process renamed every second, say) must not grow the table without end;
// the items in the model now always keep their totals.
TEST(TrafficTotals, DropsTheItemsUnseenLongestPastItsBound)
{
    fakes::PanelModel panel;
    MonitorObject& adapter = panel.addAdapter("Wired", "10.0.0.2", true);
    // Totals are keyed by this name and not by the title "Wired", as the lookup of {"veth0",
    // "third0"} at the end shows.
    panel.entries.back()->adapterName = "veth0";
    TrafficTotals totals;
    const auto secondWith = [&](const std::string& prefix, std::size_t count) {
        // Emptying the adapter first means that the names of earlier rounds are no longer in the
        // model and count as unseen.
        adapter.items.clear();
        for (std::size_t i = 0; i < count; ++i)
            panel.addItem(adapter, (prefix + std::to_string(i)).c_str(), 7, 1);
        totals.addCompletedSecond(panel.model);
    };
    secondWith("first", 2000);
    secondWith("second", 2000);
    EXPECT_EQ(totals.items().size(), 4000u) << "under the bound every total is kept";
    secondWith("third", 2000);

    const TrafficTotals::ItemTotals items = totals.items();
    EXPECT_LE(items.size(), TrafficTotals::kMaxItems);
    std::size_t first = 0;
    std::size_t second = 0;
    std::size_t third = 0;
    for (const auto& [key, bytes] : items) {
        // The prefix test at position 0 sorts each total into the round that made it.
        first += key.second.rfind("first", 0) == 0;
        second += key.second.rfind("second", 0) == 0;
        third += key.second.rfind("third", 0) == 0;
    }
    EXPECT_EQ(first, 0u) << "the longest unseen go first";
    // What the 2000 current items leave free under the bound is filled from the second round, so
    // none of the first may remain.
    EXPECT_EQ(second, items.size() - 2000);
    EXPECT_EQ(third, 2000u);
    EXPECT_EQ(items.at({"veth0", "third0"}).down, 7u);
}

TEST(TrafficTotals, AnAdapterThatLeftTheModelTakesItsTotalsAlong)
{
    fakes::PanelModel panel;
    MonitorObject& stays = panel.addAdapter("Wired", "10.0.0.2", true);
    panel.entries.back()->adapterName = "eth0";
    MonitorObject& leaves = panel.addAdapter("Container", "10.0.1.2", true);
    panel.entries.back()->adapterName = "veth7";
    panel.addItem(stays, "HTTP", 5, 1);
    panel.addItem(leaves, "DNS", 3, 1);
    TrafficTotals totals;
    totals.addCompletedSecond(panel.model);
    ASSERT_EQ(totals.adapters().size(), 2u);

    {
        // The list is changed under its exclusive lock, and the braces end that lock before
        // addCompletedSecond reads the model. The removed object then belongs to the test, which
        // deletes it.
        ExclusiveLock objects(panel.model.objects());
        ASSERT_EQ(panel.model.objects().remove(&leaves), 1);
    }
    delete &leaves;
    totals.addCompletedSecond(panel.model);

    const TrafficTotals::AdapterTotals adapters = totals.adapters();
    EXPECT_EQ(adapters.count("veth7"), 0u);
    EXPECT_EQ(adapters.count("eth0"), 1u);
    const TrafficTotals::ItemTotals items = totals.items();
    EXPECT_EQ(items.count({"veth7", "DNS"}), 0u);
    // No tick lies between the two calls, so the same 5 bytes are added twice.
    EXPECT_EQ(items.at({"eth0", "HTTP"}).down, 10u) << "the adapter that stays keeps counting";
}

} // namespace nivo
