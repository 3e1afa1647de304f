// Who runs the crash handler when several threads crash, and what happens to a fault of the handler.
#include "crash/crash_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nivo {

using Verdict = CrashEntry::Verdict;

TEST(CrashEntry, FirstCrashHandlesLaterOnesParkAndTheHandlersOwnFaultsGoToTheSystem)
{
    CrashEntry entry;
    EXPECT_FALSE(entry.entered());
    EXPECT_EQ(Verdict::Handle, entry.claim(100));
    EXPECT_TRUE(entry.entered());
    entry.addHelper(200);
    entry.addHelper(300);
    const struct {
        std::uint32_t thread;
        Verdict verdict;
    } cases[] = {
        {100, Verdict::LeaveToSystem}, // a fault inside the handler
        {200, Verdict::LeaveToSystem}, // the reporting thread
        {300, Verdict::LeaveToSystem}, // the dump writer
        {400, Verdict::Park},          // any other thread
        {100, Verdict::LeaveToSystem}, // and again
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.verdict, entry.claim(c.thread)) << c.thread;
}

TEST(CrashEntry, OfManyThreadsCrashingAtOnceExactlyOneHandles)
{
    for (int round = 0; round < 50; ++round) {
        CrashEntry entry;
        std::atomic<bool> go{false};
        std::atomic<int> handling{0};
        std::atomic<int> parked{0};
        std::vector<std::thread> threads;
        for (std::uint32_t id = 1; id <= 8; ++id) {
            threads.emplace_back([&, id] {
                while (!go.load()) {
                }
                const Verdict verdict = entry.claim(id);
                (verdict == Verdict::Handle ? handling : parked).fetch_add(1);
                EXPECT_NE(Verdict::LeaveToSystem, verdict) << id;
            });
        }
        go.store(true);
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(1, handling.load()) << "round " << round;
        EXPECT_EQ(7, parked.load());
    }
}

} // namespace nivo
