// Performance counters through pdh.dll: the CPU and disk meters for real under Wine (Wine has the
// processor counter, as a constant, but neither disk counters nor the index lookup), and the rules of
// opening, reading and closing through fakes of the pdh functions that behave like Windows.
#include "meters/pdh_counter_query.h"

#include "meters/system_meters.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <pdhmsg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

// Keeps one processor busy while it lives.
class BusyThread {
public:
    BusyThread()
        : thread_([this] {
              // volatile obliges the compiler to carry out each addition, so the loop stays real
              // work.
              volatile std::uint64_t sink = 0;
              while (!stop_)
                  sink = sink + 1;
          })
    {
    }
    ~BusyThread()
    {
        // Must come before join(): the loop ends only when it sees the flag, and join() would
        // otherwise wait forever.
        stop_ = true;
        thread_.join();
    }
    BusyThread(const BusyThread&) = delete;
    BusyThread& operator=(const BusyThread&) = delete;

private:
    // Declared before thread_ because members are initialised in this order and the new thread
    // reads the flag at once.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

// Wine answers the processor time with a fixed value from the first sample on; Windows fails the
// first sample of a rate (the fakes below show what the meter makes of that).
TEST(PdhCounterQueryWine, ProcessorTimeIsAPercentage)
{
    PdhCounterQuery query;
    ASSERT_EQ(1, query.openByName("Processor", "% Processor Time", "_Total"));
    // The path as made by the system, without Wine's "no index" marker.
    EXPECT_STREQ("\\Processor(_Total)\\% Processor Time", query.counterPath());
    int succeeded = 0;
    {
        BusyThread busy;
        for (int second = 0; second < 2; ++second) {
            // A rate is computed between two samples, so the reads are kept a second apart.
            Sleep(1000);
            const std::uint32_t percent = query.readValue(&succeeded);
            std::printf("processor time under load: %u%% (read %d)\n", percent, succeeded);
            EXPECT_EQ(1, succeeded);
            EXPECT_LE(percent, 100u);
        }
    }
    query.close();
    // The reads above left succeeded at 1, so the 0 expected next shows that a read on a closed
    // query writes the flag and does not just return.
    EXPECT_EQ(0u, query.readValue(&succeeded));
    EXPECT_EQ(0, succeeded);
}

TEST(PdhCounterQueryWine, MetersOverThePerformanceCounters)
{
    TrafficModel model;
    PdhCounterFactory counters;
    createDiskMeter(model, &counters);
    createCpuMeter(model, &counters);
    // The CPU meter comes first in the list although the disk meter was created first. The flag
    // checks make sure of this before the pointers are used under these names.
    MonitorObject* cpu = model.objects().first();
    MonitorObject* disk = model.objects().next(cpu);
    ASSERT_TRUE(cpu->flags & kObjectCpu);
    ASSERT_TRUE(disk->flags & kObjectDisk);

    {
        BusyThread busy;
        for (int second = 0; second < 3; ++second) {
            Sleep(1000);
            // The tick completes a history slot, so lastCompletedSlot() has to be asked after it
            // to find the values of this second.
            model.tick();
            const HistorySlot& cpuSlot = cpu->history[model.lastCompletedSlot()];
            const HistorySlot& diskSlot = disk->history[model.lastCompletedSlot()];
            std::printf("second %d: CPU %u%%, disk %u/%u\n", second + 1, cpuSlot.down, diskSlot.down,
                        diskSlot.up);
            EXPECT_LE(cpuSlot.down, 100u);
            EXPECT_EQ(0u, cpuSlot.up);
            // Wine has no disk counters by name or by index: the meter stays at 0, silently.
            EXPECT_EQ(0u, diskSlot.down);
            EXPECT_EQ(0u, diskSlot.up);
        }
    }
    // Set to 1 so that the 0 must have been written by the failed read.
    int succeeded = 1;
    disk->downCounter->readValue(&succeeded);
    EXPECT_EQ(0, succeeded);
    model.stop();
}

TEST(PdhCounterQueryWine, IndexLookupFailsHere)
{
    PdhCounterQuery query;
    EXPECT_EQ(0, query.openByIndex(238, 6, "_Total"));
}

TEST(PdhCounterPath, OnlyTheNoIndexMarkerIsRemoved)
{
    // 4294967295 is 0xFFFFFFFF, a DWORD with all bits set. The marker goes only when this whole
    // number stands right before the closing bracket: "#2" names a real second instance and stays,
    // and so does a number followed by "b".
    const struct {
        const char* made;
        const char* expected;
    } cases[] = {
        {"\\Processor(_Total#4294967295)\\% Processor Time", "\\Processor(_Total)\\% Processor Time"},
        {"\\Processor(_Total)\\% Processor Time", "\\Processor(_Total)\\% Processor Time"},
        {"\\Process(svchost#2)\\ID Process", "\\Process(svchost#2)\\ID Process"},
        {"\\X(a#4294967295b)\\c", "\\X(a#4294967295b)\\c"},
    };
    for (const auto& c : cases) {
        // The marker is removed in place, which needs a writable copy, not the literal.
        char path[260];
        std::strcpy(path, c.made);
        removeNoInstanceIndex(path);
        EXPECT_STREQ(c.expected, path) << c.made;
    }
}

namespace {

// The pdh functions of a system whose display language is Chinese.
struct FakePdhSystem {
    // When false, the function table gets a null pointer for the English add, as on a system that
    // lacks it.
    bool englishAdd = true;
    PDH_STATUS collectResult = ERROR_SUCCESS;
    PDH_STATUS formatResult = ERROR_SUCCESS;
    LONG value = 42;
    // One entry per call to a fake, in order and with the arguments that matter. The tests compare
    // this list to check which functions were called and in what sequence.
    std::vector<std::string> calls;
    DWORD instanceIndex = 0;
    DWORD pathBufferSize = 0;
    bool machineGiven = false;
    bool parentGiven = false;
    // Counts successful collections only; fakeFormat() refuses a value until there are two.
    int collects = 0;
};
// The pdh functions take no context argument, so the fakes reach their state through this pointer.
// It is set only while a PdhRules test runs; outside one, a call to a fake would dereference null.
FakePdhSystem* pdh = nullptr;

// Made-up handles that are never dereferenced, only handed out and compared, so that a call with a
// different handle shows up in the log as "other".
PDH_HQUERY const kQuery = reinterpret_cast<PDH_HQUERY>(static_cast<std::uintptr_t>(0x51));
PDH_HCOUNTER const kCounter = reinterpret_cast<PDH_HCOUNTER>(static_cast<std::uintptr_t>(0xC7));

PDH_STATUS WINAPI fakeOpenQuery(LPCWSTR source, DWORD_PTR, PDH_HQUERY* query)
{
    pdh->calls.push_back(source ? "open with source" : "open");
    *query = kQuery;
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI fakeMakePath(PDH_COUNTER_PATH_ELEMENTS_A* elements, LPSTR path, LPDWORD size, DWORD)
{
    // Keeps what the caller put into the elements, for the tests to check afterwards. The path
    // itself is built without an index, for example \Processor(_Total)\% Processor Time.
    pdh->instanceIndex = elements->dwInstanceIndex;
    pdh->pathBufferSize = *size;
    pdh->machineGiven = elements->szMachineName != nullptr;
    pdh->parentGiven = elements->szParentInstance != nullptr;
    const std::string made = std::string("\\") + elements->szObjectName + "(" + elements->szInstanceName +
                             ")\\" + elements->szCounterName;
    std::strcpy(path, made.c_str());
    return ERROR_SUCCESS;
}

// Both add functions know only their own language's names.
PDH_STATUS add(const char* how, LPCSTR path, PDH_HCOUNTER* counter, const char* objectName)
{
    pdh->calls.push_back(std::string(how) + " " + path);
    // path + 1 skips the leading backslash, so "\Processor(_Total)..." is compared from the P on.
    // On a mismatch the counter is left unset.
    if (std::strncmp(path + 1, objectName, std::strlen(objectName)) != 0)
        return static_cast<PDH_STATUS>(PDH_CSTATUS_NO_OBJECT);
    *counter = kCounter;
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI fakeAdd(PDH_HQUERY, LPCSTR path, DWORD_PTR, PDH_HCOUNTER* counter)
{
    return add("add", path, counter, "处理器");
}

PDH_STATUS WINAPI fakeAddEnglish(PDH_HQUERY, LPCSTR path, DWORD_PTR, PDH_HCOUNTER* counter)
{
    // The English add also takes the display names, as the system does.
    const PDH_STATUS status = add("add English", path, counter, "Processor");
    // Only a failed English attempt reaches the second add, which logs an entry of its own. An
    // addition by display name therefore leaves two entries: "add English ..." and "  or display
    // ...".
    return status == ERROR_SUCCESS ? status : add("  or display", path, counter, "处理器");
}

PDH_STATUS WINAPI fakeCollect(PDH_HQUERY query)
{
    pdh->calls.push_back(query == kQuery ? "collect" : "collect other");
    // A failed collection adds no sample and so does not bring a rate closer to having a value.
    if (pdh->collectResult == ERROR_SUCCESS)
        ++pdh->collects;
    return pdh->collectResult;
}

// A rate has a value from the second collection on.
PDH_STATUS WINAPI fakeFormat(PDH_HCOUNTER counter, DWORD format, LPDWORD type, PDH_FMT_COUNTERVALUE* value)
{
    pdh->calls.push_back("format " + std::to_string(format) + (type ? " with type" : "") +
                         (counter == kCounter ? "" : " other"));
    if (pdh->collects < 2)
        return static_cast<PDH_STATUS>(PDH_INVALID_DATA);
    // The value is filled in even when formatResult is an error, so a caller that ignored the
    // status would report 42 instead of 0.
    value->longValue = pdh->value;
    return pdh->formatResult;
}

PDH_STATUS WINAPI fakeRemove(PDH_HCOUNTER)
{
    pdh->calls.push_back("remove counter");
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI fakeClose(PDH_HQUERY)
{
    pdh->calls.push_back("close query");
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI fakeLookup(LPCSTR machine, DWORD index, LPSTR name, LPDWORD size)
{
    pdh->calls.push_back("lookup " + std::to_string(index) + (machine ? " remote" : "") + " size " +
                         std::to_string(*size));
    // Just these two indexes have names; any other fails like an index unknown to the system.
    const char* found = index == 238 ? "处理器" : index == 6 ? "% 处理器时间" : nullptr;
    if (!found)
        return static_cast<PDH_STATUS>(PDH_CSTATUS_NO_OBJECT);
    std::strcpy(name, found);
    return ERROR_SUCCESS;
}

class FakePdhQuery final : public PdhCounterQuery {
protected:
    // Fills the table with the fakes and leaves the library argument unused, so the opening,
    // reading and closing code of the base class runs unchanged on top of them.
    bool bind(DynamicLibrary&, PdhFunctions& functions) override
    {
        functions.openQuery = fakeOpenQuery;
        functions.makeCounterPath = fakeMakePath;
        functions.addCounter = fakeAdd;
        functions.addEnglishCounter = pdh->englishAdd ? fakeAddEnglish : nullptr;
        functions.closeQuery = fakeClose;
        functions.collectQueryData = fakeCollect;
        functions.getFormattedCounterValue = fakeFormat;
        functions.removeCounter = fakeRemove;
        return true;
    }
    PdhFunctions::LookupPerfNameByIndex bindLookup(DynamicLibrary&) override { return fakeLookup; }
};

// Opens like the CPU meter: by name, else by index.
int openLikeTheCpuMeter(PdhCounterQuery& query)
{
    // The index attempt runs only if the name attempt returned 0, and on the same query object,
    // which must therefore cope with a failed opening before it.
    return query.openByName("Processor", "% Processor Time", "_Total") || query.openByIndex(238, 6, "_Total");
}

class PdhRules : public ::testing::Test {
protected:
    // The system is a member of the fixture, so each test starts with default settings, an empty
    // log and no collections.
    void SetUp() override { pdh = &system; }
    void TearDown() override { pdh = nullptr; }
    FakePdhSystem system;
};

} // namespace

TEST_F(PdhRules, WithoutTheEnglishAddTheIndexesGiveTheDisplayNames)
{
    system.englishAdd = false;
    FakePdhQuery query;
    ASSERT_EQ(1, openLikeTheCpuMeter(query));
    // The plain add rejects the English name, then both indexes are turned into display names. The
    // query left over from the failed attempt is closed only after the lookups, just before the
    // new one is opened.
    EXPECT_EQ((std::vector<std::string>{"open", "add \\Processor(_Total)\\% Processor Time",
                                        "lookup 238 size 259", "lookup 6 size 259", "close query", "open",
                                        "add \\处理器(_Total)\\% 处理器时间"}),
              system.calls);
    EXPECT_EQ(PdhCounterQuery::kNoInstanceIndex, system.instanceIndex);
    EXPECT_EQ(259u, system.pathBufferSize);
    // No machine and no parent instance are given, which means the local computer and an instance
    // without a parent.
    EXPECT_FALSE(system.machineGiven);
    EXPECT_FALSE(system.parentGiven);
}

TEST_F(PdhRules, TheEnglishAddServesBothAttempts)
{
    FakePdhQuery byName;
    ASSERT_EQ(1, openLikeTheCpuMeter(byName));
    // The English name is accepted at once, so there is neither a lookup nor a second opening.
    EXPECT_EQ((std::vector<std::string>{"open", "add English \\Processor(_Total)\\% Processor Time"}),
              system.calls);
    system.calls.clear();
    FakePdhQuery byIndex;
    ASSERT_EQ(1, byIndex.openByIndex(238, 6, "_Total"));
    // Entries 0 and 1 are the two lookups and 2 is the opening. The English add is preferred even
    // for display names, which it accepts on its second try.
    EXPECT_EQ("add English \\处理器(_Total)\\% 处理器时间", system.calls[3]);
}

TEST_F(PdhRules, ReadValueAndClose)
{
    FakePdhQuery query;
    int succeeded = 1;
    // succeeded starts at 1, so this also shows that an unopened query clears the flag.
    EXPECT_EQ(0u, query.readValue(&succeeded)); // not open
    EXPECT_EQ(0, succeeded);
    ASSERT_EQ(1, query.openByName("Processor", "% Processor Time", "_Total"));
    EXPECT_EQ(0u, query.readValue(&succeeded)); // the first sample of a rate
    EXPECT_EQ(0, succeeded);
    // Clearing the log here leaves just the calls of the next read: one collection, then one
    // formatting.
    system.calls.clear();
    EXPECT_EQ(42u, query.readValue(&succeeded));
    EXPECT_EQ(1, succeeded);
    EXPECT_EQ((std::vector<std::string>{"collect", "format 256"}), system.calls); // PDH_FMT_LONG, no type
    // The collection count stays at 2 during this failure, so the formatting error further down
    // comes from formatResult and not from a missing first sample.
    system.collectResult = static_cast<PDH_STATUS>(PDH_NO_DATA);
    EXPECT_EQ(0u, query.readValue(&succeeded));
    EXPECT_EQ(0, succeeded);
    system.collectResult = ERROR_SUCCESS;
    system.formatResult = static_cast<PDH_STATUS>(PDH_CALC_NEGATIVE_DENOMINATOR);
    EXPECT_EQ(0u, query.readValue(&succeeded));
    EXPECT_EQ(0, succeeded);
    system.calls.clear();
    query.close();
    // The counter belongs to the query, so it is removed before the query is closed.
    EXPECT_EQ((std::vector<std::string>{"remove counter", "close query"}), system.calls);
    query.close();
    // Still the two entries from the first close(): closing again calls no pdh function.
    EXPECT_EQ(2u, system.calls.size());
}

TEST_F(PdhRules, CpuMeterReadsZeroFirstAndItsUpValueNever)
{
    // Gives the meter queries that run on the fakes. It is declared before the model and so
    // outlives it.
    class Factory final : public PerfCounterFactory {
    public:
        std::unique_ptr<PerfCounterQuery> createQuery() override { return std::make_unique<FakePdhQuery>(); }
    } factory;
    TrafficModel model;
    createCpuMeter(model, &factory);
    const MonitorObject* cpu = model.objects().first();
    // Each tick takes one sample. The first has nothing to compare with and is recorded as 0, the
    // second yields 42. Had creating the meter already taken a sample, 42 would appear one tick
    // earlier.
    model.tick();
    EXPECT_EQ(0u, cpu->history[model.lastCompletedSlot()].down);
    model.tick();
    EXPECT_EQ(42u, cpu->history[model.lastCompletedSlot()].down);
    EXPECT_EQ(0u, cpu->history[model.lastCompletedSlot()].up);
    model.stop();
}

TEST_F(PdhRules, IndexesWithoutNamesOpenNothing)
{
    FakePdhQuery query;
    EXPECT_EQ(0, query.openByIndex(234, 220, "_Total"));
    // The lookup of the object name fails first, so 220 is never looked up and no query is opened
    // that would need closing.
    EXPECT_EQ((std::vector<std::string>{"lookup 234 size 259"}), system.calls);
}

} // namespace nivo
