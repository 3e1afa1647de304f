/*
 * Exercises the model's ring of 51 one-second slots and what hangs on it: charges go to the slot
 * in progress, and each tick stores the counter readings in the slot it leaves, clears the one it
 * enters and drops items that have had no charge for a full round. The same tick also starts the
 * external address lookup and posts the panel refresh. Only the last two tests start the sampler
 * thread; the others call tick themselves, so they can count slots exactly. The item list and the
 * hidden list are also tested on their own.
 */
#include "model/traffic_model.h"

#include "capture/fakes.h"
#include "model/adapter_inventory.h"
#include "model/hidden_item_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace nivo {

using fakes::FakeAdapterSource;
using fakes::FakeClock;
using fakes::FakeCounterFactory;
using fakes::FakeLookup;
using fakes::FakeNotifier;
using fakes::FakeSettings;

namespace {

// The test does not delete the object: the model holds it from here on, and the pointer stays good
// only while the object is in the model.
MonitorObject* addAdapterObject(TrafficModel& model, std::uint32_t flags = 0)
{
    auto* object = new MonitorObject;
    object->flags = flags;
    model.addObject(object);
    return object;
}

void charge(TrafficModel& model, MonitorObject& object, const char* name, std::uint32_t direction,
            std::uint32_t bytes)
{
    // The object list stays locked in shared mode for the length of the charge, as a sampler may
    // be changing the list on its own thread.
    SharedLock lock(model.objects());
    model.addItemBytes(object, name, direction, bytes);
}

TrafficItem* findItem(MonitorObject& object, const char* name)
{
    // Walks the list itself instead of asking items.find, so the answer does not depend on the
    // name index that some tests are checking.
    for (TrafficItem* item = object.items.first(); item; item = object.items.next(item)) {
        if (item->name.equals(name))
            return item;
    }
    return nullptr;
}

// Joins the names in list order, newest item first, each followed by a semicolon, so one
// comparison checks both membership and order.
std::string itemNames(MonitorObject& object)
{
    std::string names;
    object.items.forEach([&](const TrafficItem& item) { names += item.name.str() + ";"; });
    return names;
}

} // namespace

TEST(TrafficModel, LastCompletedSlotIsThePreviousIndex)
{
    const struct {
        // Index 0 is the case that matters: the slot before it is 50, the end of the ring, and not
        // index - 1.
        std::uint32_t index;
        std::uint32_t completed;
    } cases[] = {{0, 50}, {1, 0}, {25, 24}, {50, 49}};
    for (const auto& c : cases)
        EXPECT_EQ(c.completed, lastCompletedSlot(c.index)) << "index " << c.index;
}

TEST(TrafficModel, IndexAdvancesModulo51)
{
    FakeClock clock;
    TrafficModel model(clock);
    // 50 ticks lead from index 0 to 50, the last slot; the 51st wraps to 0 and leaves slot 50 as
    // the completed one.
    for (int i = 0; i < 50; ++i)
        model.tick();
    EXPECT_EQ(50u, model.sampleIndex());
    model.tick();
    EXPECT_EQ(0u, model.sampleIndex());
    EXPECT_EQ(50u, model.lastCompletedSlot());
}

TEST(TrafficModel, AddItemBytesNamesExactlyAndAddsToTheCurrentSlot)
{
    FakeClock clock;
    TrafficModel model(clock);
    MonitorObject* object = addAdapterObject(model);
    model.tick();
    model.tick(); // index 2

    charge(model, *object, "HTTP", kDown, 100);
    charge(model, *object, "http", kUp, 7);
    charge(model, *object, "HTTP", kUp, 5);
    charge(model, *object, "DNS", kDown, 0xFFFFFFFFu);
    // Byte counts are 32 bits wide: 0xFFFFFFFF + 3 leaves 2 in the slot.
    charge(model, *object, "DNS", kDown, 3); // wraps at 2^32

    EXPECT_EQ("DNS;http;HTTP;", itemNames(*object)); // newest first, case kept apart
    TrafficItem* http = findItem(*object, "HTTP");
    ASSERT_NE(nullptr, http);
    EXPECT_EQ(100u, http->history[2].down);
    EXPECT_EQ(5u, http->history[2].up);
    EXPECT_EQ(7u, findItem(*object, "http")->history[2].up);
    EXPECT_EQ(2u, findItem(*object, "DNS")->history[2].down);
    // Both charges to HTTP must have landed in slot 2 alone, whatever their direction.
    for (std::uint32_t slot = 0; slot < kHistorySlots; ++slot) {
        if (slot != 2) {
            EXPECT_EQ(0u, http->history[slot].down + http->history[slot].up) << "slot " << slot;
        }
    }
}

TEST(TrafficModel, ItemExpiresAtThe51stTickAfterItsLastCharge)
{
    // Wherever the charge lands in the ring, the item goes exactly when its slot comes round again.
    for (int startTicks : {0, 7, 50}) {
        FakeClock clock;
        TrafficModel model(clock);
        MonitorObject* object = addAdapterObject(model);
        for (int i = 0; i < startTicks; ++i)
            model.tick();
        // With 7 start ticks the charge lands in slot 7. 50 more ticks reach slot 6, where the
        // item must still be there; the 51st enters slot 7, clears it and finds the item without
        // traffic.
        charge(model, *object, "Ping", kDown, 84);
        for (int tick = 1; tick <= 50; ++tick) {
            model.tick();
            ASSERT_NE(nullptr, findItem(*object, "Ping"))
                << "gone early at tick " << tick << " start " << startTicks;
        }
        model.tick();
        EXPECT_EQ(nullptr, findItem(*object, "Ping")) << "start " << startTicks;
    }
}

TEST(TrafficModel, AChargeAfterExpiryMakesANewItemOfThatName)
{
    // The name index must forget an expired item, or the charge would land in freed memory.
    FakeClock clock;
    TrafficModel model(clock);
    MonitorObject* object = addAdapterObject(model);
    charge(model, *object, "DNS", kDown, 60);
    charge(model, *object, "NTP", kDown, 90);
    const std::uint32_t oldId = findItem(*object, "DNS")->id;
    // DNS was charged in slot 0 and goes when the 51st tick enters that slot again. NTP gets a
    // second charge in slot 25, which keeps it alive through the same tick.
    for (std::uint32_t tick = 0; tick < kHistorySlots; ++tick) {
        if (tick == 25)
            charge(model, *object, "NTP", kUp, 1); // NTP outlives DNS
        model.tick();
    }
    ASSERT_EQ("NTP;", itemNames(*object));
    charge(model, *object, "DNS", kUp, 70);
    EXPECT_EQ("DNS;NTP;", itemNames(*object));
    TrafficItem* dns = findItem(*object, "DNS");
    // A new identity shows that this is a fresh item and not the expired one found again.
    EXPECT_NE(oldId, dns->id);
    EXPECT_EQ(70u, dns->history[model.sampleIndex()].up);
}

TEST(TrafficItemList, FindAnswersTheFrontmostItemOfTheNameAsAWalkWould)
{
    // The list allows two items of one name. Its name index must then give the one nearest the
    // front, and must fall back to the older one when that is removed.
    TrafficItemList items;
    auto* older = new TrafficItem("Ping");
    auto* newer = new TrafficItem("Ping");
    auto* other = new TrafficItem("ARP");
    ASSERT_EQ(1, items.prepend(older));
    ASSERT_EQ(1, items.prepend(other));
    ASSERT_EQ(1, items.prepend(newer));
    EXPECT_EQ(newer, items.find("Ping"));
    EXPECT_EQ(other, items.find("ARP"));
    EXPECT_EQ(nullptr, items.find("ping"));
    EXPECT_EQ(nullptr, items.find("Pin"));

    // Removing an item only unlinks it and reports 1; freeing it is left to the caller, which is
    // why the test deletes it afterwards.
    ASSERT_EQ(1, items.remove(newer));
    delete newer;
    EXPECT_EQ(older, items.find("Ping"));
    ASSERT_EQ(1, items.remove(older));
    delete older;
    EXPECT_EQ(nullptr, items.find("Ping"));
    // This item shares a name with a listed one but was never in the list. Removal goes by the
    // object and not by its name, so it must report 0 and leave the entry for the real ARP item
    // alone.
    TrafficItem stranger("ARP");
    EXPECT_EQ(0, items.remove(&stranger));
    EXPECT_EQ(other, items.find("ARP"));
    items.clear();
    EXPECT_EQ(nullptr, items.find("ARP"));
    EXPECT_TRUE(items.isEmpty());
}

TEST(TrafficModel, ItemChargedEveryFewSecondsStays)
{
    FakeClock clock;
    TrafficModel model(clock);
    MonitorObject* object = addAdapterObject(model);
    for (int second = 0; second < 300; ++second) {
        // Charges come 37 ticks apart, fewer than the 51 an item survives without one, so it must
        // be present after every tick.
        if (second % 37 == 0)
            charge(model, *object, "NTP", kUp, 90);
        model.tick();
        ASSERT_NE(nullptr, findItem(*object, "NTP")) << "second " << second;
    }
}

TEST(TrafficModel, TickStoresCounterReadingsInTheOldSlotAndClearsTheNewOne)
{
    FakeClock clock;
    TrafficModel model(clock);
    FakeCounterFactory counters;
    // The fake's readings all have this value, so any slot filled from an opened counter is easy
    // to recognise.
    counters.value = 1234;
    MonitorObject* adapter = addAdapterObject(model);
    adapter->downCounter = counters.createQuery();
    adapter->downCounter->openByName("o", "c", "i");
    adapter->upCounter = counters.createQuery();                                   // never opened: reads 0
    MonitorObject* meter = addAdapterObject(model, kObjectCpu | kObjectCollapsed); // no counters at all

    for (int i = 0; i < 3; ++i)
        model.tick(); // index 3
    charge(model, *adapter, "HTTP", kDown, 10);
    ASSERT_EQ(10u, findItem(*adapter, "HTTP")->history[3].down);

    // Bring the ring round so that slot 3 becomes the new slot again, while the item stays alive.
    for (int i = 0; i < 50; ++i) {
        model.tick();
        // The charge at slot 3 alone would let the item expire on the last tick below. This one
        // falls in slot 24 and keeps it, so that the clearing of slot 3 can be seen on a living
        // item.
        if (i == 20)
            charge(model, *adapter, "HTTP", kUp, 1);
    }
    // 3 + 50 ticks make 53, and 53 - 51 = 2.
    ASSERT_EQ(2u, model.sampleIndex());
    model.tick(); // index 3 is now the second in progress
    EXPECT_EQ(0u, findItem(*adapter, "HTTP")->history[3].down);
    // The reading belongs to the second that just ended, so it goes into slot 2 and not into slot
    // 3, which has only begun.
    EXPECT_EQ(1234u, adapter->history[2].down);
    EXPECT_EQ(0u, adapter->history[2].up);
    EXPECT_EQ(0u, meter->history[2].down);
    // 3 + 50 + 1 ticks each read both of the adapter's counters, the unopened one too; the meter
    // without counters adds no reads.
    EXPECT_EQ(2 * 54, counters.log->reads);
}

TEST(TrafficModel, ExternalAddressIsFetchedEveryTenMinutesOnlyWhileTheFlagIsSet)
{
    FakeClock clock;
    TrafficModel model(clock);
    // The fake moves the clock forward during the lookup, which lets the test tell the start of an
    // attempt from its end.
    FakeLookup lookup(&clock, 1500); // each lookup takes 1.5 s
    lookup.answer = "203.0.113.7";
    model.setExternalAddressLookup(&lookup);

    clock.time = 900000;
    // With the flag clear, this tick must neither look up nor move the starting point of the ten
    // minutes, which stays at 0 for the steps below.
    model.tick();
    EXPECT_EQ(0, lookup.calls) << "flag clear";

    model.setFlags(option_flag::kShowInternetAddress);
    clock.time = 600000; // not more than 600000 ms since tick 0
    model.tick();
    EXPECT_EQ(0, lookup.calls);
    clock.time = 600001;
    model.tick();
    EXPECT_EQ(1, lookup.calls);
    EXPECT_STREQ("203.0.113.7", model.externalAddress().c_str());

    // The next attempt is measured from the end of this one (601501).
    clock.time = 601501 + 600000;
    // Exactly 600000 ms after the end of the first attempt is still too early, as the interval has
    // to be exceeded; one millisecond more is enough.
    model.tick();
    EXPECT_EQ(1, lookup.calls);
    lookup.answer.clear(); // now it fails
    clock.time += 1;
    model.tick();
    EXPECT_EQ(2, lookup.calls);
    // A failed lookup empties the address, so an outdated one is not shown as current.
    EXPECT_TRUE(model.externalAddress().empty());

    lookup.answer = "198.51.100.1";
    model.setFlags(0);
    // Far more than ten minutes pass, so only the cleared flag can be what holds the lookup back.
    clock.time += 10000000;
    model.tick();
    EXPECT_EQ(2, lookup.calls);
    EXPECT_TRUE(model.externalAddress().empty()) << "kept while the flag is clear";
}

TEST(TrafficModel, EveryTickPostsARefresh)
{
    FakeClock clock;
    TrafficModel model(clock);
    FakeNotifier notifier;
    model.tick(); // no panel notifier: nothing to post to
    model.setPanelNotifier(&notifier);
    model.tick();
    model.tick();
    // The tick before the notifier was set is not made up for. The model only posts; the refresh
    // itself is not run from within the tick, so its count stays 0.
    EXPECT_EQ(2, notifier.posts);
    EXPECT_EQ(0, notifier.refreshes);
}

TEST(TrafficModel, LayoutSignature)
{
    FakeClock clock;
    TrafficModel model(clock);
    HiddenItemList hidden;
    MonitorObject* adapter = addAdapterObject(model, kObjectCollapsed);
    addAdapterObject(model, kObjectDisk | kObjectCollapsed);
    addAdapterObject(model, kObjectCollapsed | kObjectCpu);
    // One number for each object, newest first: a collapsed CPU meter gives -3, a collapsed disk
    // meter -1 and a collapsed adapter -2. An expanded object gives the number of its visible
    // items instead.
    EXPECT_EQ((std::vector<std::int32_t>{-3, -1, -2}), model.layoutSignature(&hidden));

    adapter->flags = 0;
    EXPECT_EQ((std::vector<std::int32_t>{-3, -1, 0}), model.layoutSignature(&hidden));
    charge(model, *adapter, "HTTP", kDown, 1);
    charge(model, *adapter, "DNS", kDown, 1);
    charge(model, *adapter, "Ping", kDown, 1);
    hidden.hideItem("dns");
    // Three items less the hidden one make 2; the entry "dns" also hides "DNS". Without a hidden
    // list, as below, all three count.
    EXPECT_EQ((std::vector<std::int32_t>{-3, -1, 2}), model.layoutSignature(&hidden));
    EXPECT_EQ((std::vector<std::int32_t>{-3, -1, 3}), model.layoutSignature(nullptr));
}

TEST(TrafficModel, RefreshAddressesKeepsTheLastTextWhenNoAddressIsAssigned)
{
    FakeClock clock;
    TrafficModel model(clock);
    FakeAdapterSource source;
    source.adapters = {{{1, 2, 3, 4, 5, 6}, "eth", "LAN", {"192.0.2.10"}}};
    AdapterInventory inventory(&source);
    ASSERT_TRUE(inventory.enumerate());
    model.setInventory(&inventory);
    MonitorObject* adapter = addAdapterObject(model, kObjectCollapsed);
    // The object only points at the inventory's entry, so the entry has to outlive this link or be
    // detached first.
    adapter->adapter = inventory.entries().first();
    MonitorObject* meter = addAdapterObject(model, kObjectCpu | kObjectCollapsed);

    model.refreshAddresses();
    EXPECT_STREQ("192.0.2.10", adapter->addressText.c_str());
    EXPECT_TRUE(meter->addressText.empty());

    source.adapters[0].addresses = {"0.0.0.0"};
    model.refreshAddresses();
    EXPECT_STREQ("192.0.2.10", adapter->addressText.c_str());
    source.adapters[0].addresses = {};
    model.refreshAddresses();
    EXPECT_STREQ("192.0.2.10", adapter->addressText.c_str());
    // With several addresses the first one is shown, even though the text so far is also in the
    // list.
    source.adapters[0].addresses = {"192.0.2.99", "192.0.2.10"};
    model.refreshAddresses();
    EXPECT_STREQ("192.0.2.99", adapter->addressText.c_str());

    model.detachAdapters(); // the entries are about to go away
    inventory.clear();
    source.adapters[0].addresses = {"192.0.2.1"};
    // A detached object has no entry to ask about, so its text stays although the source now
    // offers another address.
    model.refreshAddresses();
    EXPECT_STREQ("192.0.2.99", adapter->addressText.c_str());
}

TEST(TrafficModel, SerialIdentitiesAreNeverReused)
{
    FakeClock clock;
    TrafficModel model(clock);
    MonitorObject* object = addAdapterObject(model);
    // Objects and items go into one set, so an identity may not be shared between the two kinds
    // either.
    std::set<std::uint32_t> seen{object->id};
    for (int round = 0; round < 3; ++round) {
        charge(model, *object, "X", kDown, 1);
        ASSERT_TRUE(seen.insert(findItem(*object, "X")->id).second);
        for (std::uint32_t i = 0; i < kHistorySlots; ++i)
            model.tick(); // the item expires and is deleted
        ASSERT_EQ(nullptr, findItem(*object, "X"));
    }
    MonitorObject* another = addAdapterObject(model);
    EXPECT_TRUE(seen.insert(another->id).second);
}

TEST(HiddenItemList, CaseInsensitiveMembershipAndPersistence)
{
    FakeSettings settings;
    HiddenItemList hidden(&settings);
    hidden.saveHiddenList();
    EXPECT_EQ(0u, settings.sections.count("Hide")) << "an empty list leaves the section absent";

    hidden.hideItem("HTTP");
    hidden.hideItem("http"); // already hidden in another case
    hidden.hideItem("Ping");
    EXPECT_TRUE(hidden.isHidden("Http"));
    EXPECT_FALSE(hidden.isHidden("HTTPS"));
    hidden.saveHiddenList();
    // The newest name is written first. "HTTP" appears once and in its first spelling, because
    // "http" was already a member.
    const std::vector<std::pair<std::string, std::uint32_t>> expected{{"Ping", 0}, {"HTTP", 0}};
    EXPECT_EQ(expected, settings.sections["Hide"]);

    hidden.unhideItem("PING");
    EXPECT_FALSE(hidden.isHidden("Ping"));
    hidden.saveHiddenList(); // the old section is replaced, not added to
    EXPECT_EQ((std::vector<std::pair<std::string, std::uint32_t>>{{"HTTP", 0}}), settings.sections["Hide"]);

    hidden.clear();
    EXPECT_FALSE(hidden.isHidden("HTTP"));
    // The numbers stored beside the names do not matter: DNS with 5 is taken like SSH with 0.
    // "dns" repeats a name in another case, so two names remain of three.
    settings.sections["Hide"] = {{"DNS", 5}, {"dns", 1}, {"SSH", 0}};
    hidden.loadHiddenList();
    EXPECT_TRUE(hidden.isHidden("ssh"));
    EXPECT_EQ(2u, hidden.names().size());
}

TEST(TrafficModel, SamplerThreadTicksAndStopsPromptly)
{
    TrafficModel model;
    FakeNotifier notifier;
    model.setPanelNotifier(&notifier);

    struct Watcher : AddressWatcher {
        // The change is reported from inside start, before it returns, so the model has to cope
        // with the callback while it is still setting up.
        int start(std::function<void()> onChange) override
        {
            onChange(); // a change right away
            return ++starts;
        }
        void stop() override { ++stops; }
        int starts = 0;
        int stops = 0;
    } watcher;
    model.setAddressWatcher(&watcher);

    ASSERT_EQ(1, model.start());
    addAdapterObject(model);
    // Long enough for at least one tick of the real clock, which posts to the notifier.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const auto before = std::chrono::steady_clock::now();
    // The notifier and the watcher are declared after the model and so are destroyed before it.
    // Stopping here ends their use while they still exist.
    model.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_GE(notifier.posts, 1);
    EXPECT_TRUE(model.objects().isEmpty());
    EXPECT_EQ(1, watcher.starts);
    EXPECT_EQ(1, watcher.stops);
}

TEST(TrafficModel, StopLeavesASamplerStuckInTheAddressLookupAfterItsLimit)
{
    // A lookup that waits for a silent server until the test lets it go; stop cancels it, but the
    // transfer under way cannot be interrupted.
    struct StuckLookup : ExternalAddressLookup {
        bool lookup(String&) override
        {
            entered = true;
            while (!released.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        }
        void cancel() override { cancelled = true; }
        // The sampler thread enters the lookup while the test thread watches and releases it, so
        // the flags between them are atomic.
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
        std::atomic<bool> cancelled{false};
    } lookup;
    FakeClock clock;
    // More than 600000 ms since 0, so the sampler's first tick already goes into the lookup.
    clock.time = 900000;
    TrafficModel model(clock);
    model.setExternalAddressLookup(&lookup);
    model.setFlags(option_flag::kShowInternetAddress);
    addAdapterObject(model);
    ASSERT_EQ(1, model.start());
    for (int waited = 0; !lookup.entered.load() && waited < 5000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(lookup.entered.load());

    const auto before = std::chrono::steady_clock::now();
    model.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    // The first stop waits its full limit before it gives up; 50 ms are allowed for timer
    // inaccuracy and a second for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(TrafficModel::kSamplerStopLimit - 50));
    EXPECT_LT(took, std::chrono::milliseconds(TrafficModel::kSamplerStopLimit + 1000));
    EXPECT_TRUE(lookup.cancelled.load());
    EXPECT_TRUE(model.samplerRunning());
    // The stuck thread will go on with its tick once the lookup returns, so the objects must not
    // be freed under it.
    EXPECT_FALSE(model.objects().isEmpty()); // still the sampler's

    lookup.released = true;
    // Stop can be called again: now that the lookup returns, it sees the thread end and can empty
    // the model.
    model.stop();
    EXPECT_FALSE(model.samplerRunning());
    EXPECT_TRUE(model.objects().isEmpty());
}

} // namespace nivo
