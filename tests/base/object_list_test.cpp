#include "base/object_list.h"

#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nivo {

namespace {

struct Named : ListNode {
    explicit Named(std::string n, int* deletions = nullptr) : name(std::move(n)), deletions(deletions) {}
    ~Named() override
    {
        if (deletions)
            ++*deletions;
    }
    std::string name;
    int* deletions;
};

std::string names(const ObjectList<Named>& list)
{
    std::string out;
    list.forEach([&](const Named& n) { out += n.name; });
    return out;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TEST(ObjectList, AppendPrependRemoveClear)
{
    int deletions = 0;
    ObjectList<Named> list;
    EXPECT_TRUE(list.isEmpty());
    list.append(new Named("a", &deletions));
    list.append(new Named("b", &deletions));
    list.append(new Named("c", &deletions));
    EXPECT_EQ("abc", names(list));
    list.prepend(new Named("z", &deletions));
    EXPECT_EQ("zabc", names(list));

    Named stranger("x");
    EXPECT_EQ(0, list.remove(&stranger));
    EXPECT_EQ("zabc", names(list));

    Named* b = list.next(list.next(list.first()));
    ASSERT_EQ(1, list.remove(b));
    delete b;
    EXPECT_EQ("zac", names(list));
    list.append(new Named("d", &deletions));
    EXPECT_EQ("zacd", names(list));

    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(5, deletions);
}

TEST(ObjectList, WriterWaitsForReaders)
{
    ObjectList<Named> list;
    std::atomic<bool> writerDone{false};
    list.lockShared();
    std::thread writer([&] {
        list.lockExclusive();
        writerDone = true;
        list.unlockExclusive();
    });
    sleepMs(100);
    EXPECT_FALSE(writerDone.load());
    list.unlockShared();
    writer.join();
    EXPECT_TRUE(writerDone.load());
}

TEST(ObjectList, ReaderReentersWhileAWriterWaits)
{
    ObjectList<Named> list;
    std::atomic<bool> writerDone{false};
    list.lockShared();
    std::thread writer([&] {
        list.lockExclusive();
        writerDone = true;
        list.unlockExclusive();
    });
    sleepMs(100);      // the writer now holds the writer lock and waits for us
    list.lockShared(); // must not deadlock
    EXPECT_FALSE(writerDone.load());
    list.unlockShared();
    list.unlockShared();
    writer.join();
    EXPECT_TRUE(writerDone.load());
}

TEST(ObjectList, ANewReaderQueuesBehindAWaitingWriter)
{
    ObjectList<Named> list;
    std::atomic<int> order{0};
    std::atomic<int> writerAt{0};
    std::atomic<int> secondReaderAt{0};
    list.lockShared();
    std::thread writer([&] {
        ExclusiveLock lock(list);
        writerAt = ++order;
    });
    sleepMs(30); // the writer waits for this reader (well within its preference of 200 ms)
    std::thread secondReader([&] {
        SharedLock lock(list);
        secondReaderAt = ++order;
    });
    sleepMs(50);
    EXPECT_EQ(0, secondReaderAt.load()) << "a new reader overtook the waiting writer";
    list.unlockShared();
    writer.join();
    secondReader.join();
    EXPECT_EQ(1, writerAt.load());
    EXPECT_EQ(2, secondReaderAt.load());
}

TEST(ObjectList, AReaderWaitingForAnotherThreadsFirstReadOutlastsAWaitingWriter)
{
    // The user-interface thread stops a capture while it reads: it waits for the capture thread, which
    // needs a first read for the packet in its hands, while the sampler waits to write.
    ObjectList<Named> list;
    std::atomic<bool> writerDone{false};
    std::atomic<bool> captureDone{false};
    list.lockShared();
    std::thread writer([&] {
        ExclusiveLock lock(list);
        writerDone = true;
    });
    sleepMs(30);
    std::thread capture([&] {
        SharedLock lock(list);
        captureDone = true;
    });
    for (int waited = 0; waited < 3000 && !captureDone; waited += 10)
        sleepMs(10);
    EXPECT_TRUE(captureDone.load()) << "deadlock: the capture thread never got its read";
    EXPECT_FALSE(writerDone.load());
    list.unlockShared(); // also frees a deadlocked capture thread, so the test ends either way
    capture.join();
    writer.join();
    EXPECT_TRUE(writerDone.load());
}

TEST(ObjectList, AWriterGetsInUnderSteadyOverlappingReaders)
{
    // Readers that hand the lock to each other, so that at every moment one of them reads: the count
    // of readers never falls to 0 on its own. A writer ticking like the sampler must still get in.
    ObjectList<Named> list;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            sleepMs(r); // staggered
            while (!stop) {
                SharedLock lock(list);
                sleepMs(3);
            }
        });
    }
    sleepMs(20);
    // The writer ticks on its own thread, so that a starved writer fails the test instead of hanging
    // it: once the time is up the readers stop, which lets even a starved writer finish.
    constexpr int kTicks = 20;
    std::atomic<int> ticks{0};
    std::thread writer([&] {
        while (ticks < kTicks) {
            ExclusiveLock lock(list);
            ++ticks;
            sleepMs(1);
        }
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ticks < kTicks && std::chrono::steady_clock::now() < limit)
        sleepMs(5);
    const int ticksInTime = ticks;
    stop = true;
    for (auto& reader : readers)
        reader.join();
    writer.join();
    EXPECT_EQ(kTicks, ticksInTime) << "the writer starved";
}

TEST(ObjectList, NoNewReaderStartsWhileAWriterHoldsTheLock)
{
    ObjectList<Named> list;
    std::atomic<bool> readerIn{false};
    list.lockExclusive();
    std::thread reader([&] {
        SharedLock lock(list);
        readerIn = true;
    });
    sleepMs(100);
    EXPECT_FALSE(readerIn.load());
    list.unlockExclusive();
    reader.join();
    EXPECT_TRUE(readerIn.load());
}

TEST(ObjectList, AWriterReadingInsideItsHoldLetsNoOtherReaderIn)
{
    ObjectList<Named> list;
    std::atomic<bool> readerIn{false};
    list.lockExclusive();
    list.lockExclusive(); // re-entered
    list.lockShared();    // and read inside the hold, twice
    list.lockShared();
    std::thread reader([&] {
        SharedLock lock(list);
        readerIn = true;
    });
    sleepMs(100);
    EXPECT_FALSE(readerIn.load());
    list.unlockShared();
    list.unlockShared();
    list.unlockExclusive();
    sleepMs(50);
    EXPECT_FALSE(readerIn.load()); // still inside the outer hold
    list.unlockExclusive();
    reader.join();
    EXPECT_TRUE(readerIn.load());

    // Nothing of the writer's reads is left behind: another thread writes at once.
    std::thread writer([&] { ExclusiveLock lock(list); });
    writer.join();
}

TEST(ObjectList, NoLostUpdatesUnderContention)
{
    // Readers check a pair of counters that writers keep equal; writers bump both.
    ObjectList<Named> list;
    long first = 0;
    long second = 0;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ExclusiveLock lock(list);
                ++first;
                ++second;
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                SharedLock lock(list);
                SharedLock again(list); // re-entry of the same reader
                if (first != second)
                    ++torn;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(6000, first);
    EXPECT_EQ(6000, second);
    EXPECT_EQ(0, torn.load());
}

TEST(Thread, RunsStopsAndReportsItsResult)
{
    Thread thread;
    std::atomic<int> turns{0};
    ASSERT_EQ(1, thread.start([&](Thread& self) {
        while (!self.stopRequested()) {
            ++turns;
            sleepMs(5);
        }
        return 42;
    }));
    EXPECT_EQ(0, thread.start([](Thread&) { return 0; })); // already running
    // Until the thread has run a turn (a loaded machine may keep it waiting for a while).
    for (int waited = 0; turns.load() == 0 && waited < 5000; waited += 5)
        sleepMs(5);
    EXPECT_EQ(1, thread.requestStop());
    thread.waitForEnd(5000); // 1, or 0 when the thread had already ended
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(42, thread.result());
    EXPECT_GT(turns.load(), 0);
    EXPECT_EQ(0, thread.requestStop());
}

TEST(Thread, EndAndDestructionAreSafeInEveryOrder)
{
    // Routines that return at once, so the owner's stop, wait and destruction meet the end of the
    // routine at every moment. A thread that signalled its ended event after the owner had let it go
    // would signal whatever event got the old handle next, or write into freed memory.
    for (int round = 0; round < 300; ++round) {
        auto thread = std::make_unique<Thread>();
        ASSERT_EQ(1, thread->start([round](Thread&) { return round; }));
        thread->requestStop();
        thread->waitForEnd(5000); // 1, or 0 when the routine had already returned
        thread.reset();
        Event fresh;
        ASSERT_EQ(1, fresh.create(true, false));
        sleepMs(round % 3 == 0 ? 1 : 0);
        ASSERT_EQ(0, wait(fresh, 0)) << "round " << round;
    }

    // Restarting the same object: the thread of the previous run must not signal the new run's end.
    Thread thread;
    std::atomic<bool> release{false};
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(1, thread.start([](Thread&) { return 1; }));
        while (thread.running())
            std::this_thread::yield();
        release = false;
        ASSERT_EQ(1, thread.start([&](Thread&) {
            while (!release.load())
                std::this_thread::yield();
            return 2;
        }));
        EXPECT_EQ(0, wait(thread.endedEvent(), 1)) << "round " << round;
        release = true;
        thread.waitForEnd(5000);
        while (thread.running())
            std::this_thread::yield();
        ASSERT_EQ(2, thread.result());
    }
}

TEST(Event, AutoResetReleasesOneWaitManualResetStays)
{
    Event autoEvent;
    ASSERT_EQ(1, autoEvent.create(false, false));
    EXPECT_EQ(0, wait(autoEvent, 10));
    autoEvent.set();
    EXPECT_EQ(1, wait(autoEvent, 10));
    EXPECT_EQ(0, wait(autoEvent, 10));

    Event manual;
    ASSERT_EQ(1, manual.create(true, true));
    EXPECT_EQ(1, wait(manual, 0));
    EXPECT_EQ(1, wait(manual, 0));
    manual.reset();
    EXPECT_EQ(0, wait(manual, 10));
}

TEST(Event, WaitEndsOnTheSecondHandle)
{
    Event first;
    Event second;
    ASSERT_EQ(1, first.create(false, false));
    ASSERT_EQ(1, second.create(true, false));
    std::thread setter([&] {
        sleepMs(50);
        second.set();
    });
    EXPECT_EQ(1, wait(first, 5000, second.handle()));
    setter.join();
}

} // namespace nivo
