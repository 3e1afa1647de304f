// Waits of the user-interface thread and library loading, under Wine.
#include "base/clock.h"
#include "base/dynamic_library.h"
#include "base/sync.h"
#include "base/thread.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

namespace nivo {

namespace {

constexpr UINT kTick = WM_APP;
constexpr UINT kQuitNow = WM_APP + 1;
constexpr UINT kSlowSet = WM_APP + 2; // handled for 150 ms, then sets the event in lParam

std::atomic<int> ticksHandled{0};

LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kTick) {
        ++ticksHandled;
        return 0;
    }
    if (message == kQuitNow) {
        PostQuitMessage(7);
        return 0;
    }
    if (message == kSlowSet) {
        Sleep(150);
        reinterpret_cast<Event*>(lParam)->set();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A message-only window on the test's thread that counts the ticks dispatched to it.
class MessageWindow {
public:
    MessageWindow()
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = countingProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "NivoSyncTestWindow";
        RegisterClassA(&windowClass);
        handle = CreateWindowA("NivoSyncTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               windowClass.hInstance, nullptr);
    }
    ~MessageWindow()
    {
        if (handle)
            DestroyWindow(handle);
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND handle = nullptr;
};

// Posts `message` to the window every `period` milliseconds until stopped; with `once`, a single
// post after the first period.
int poster(Thread& self, HWND window, UINT message, DWORD period, bool once)
{
    do {
        Sleep(period);
        PostMessageA(window, message, 0, 0);
    } while (!once && !self.stopRequested());
    return 0;
}

} // namespace

TEST(WaitPumpingWine, LimitHoldsWhileMessagesKeepArriving)
{
    MessageWindow window;
    ASSERT_NE(nullptr, window.handle);
    Event never;
    ASSERT_EQ(1, never.create(false, false));
    ticksHandled = 0;
    Thread sender;
    ASSERT_EQ(1, sender.start([&](Thread& self) { return poster(self, window.handle, kTick, 2, false); }));

    const std::uint64_t start = tickCount64();
    const int result = waitPumping(never, 1000);
    const std::uint64_t elapsed = tickCount64() - start;
    sender.requestStop();
    sender.waitForEnd(0);

    std::printf("    returned after %llu ms, %d messages dispatched\n",
                static_cast<unsigned long long>(elapsed), ticksHandled.load());
    EXPECT_EQ(0, result);
    EXPECT_GE(elapsed, 990u);
    EXPECT_LT(elapsed, 1500u);
    EXPECT_GT(ticksHandled.load(), 100); // they were dispatched while waiting, not left queued
}

TEST(WaitPumpingWine, EndsWhenTheEventIsSignalled)
{
    Event done;
    ASSERT_EQ(1, done.create(false, false));
    Event other;
    ASSERT_EQ(1, other.create(true, false));
    Thread setter;
    ASSERT_EQ(1, setter.start([&](Thread&) {
        Sleep(100);
        other.set();
        return 0;
    }));
    const std::uint64_t start = tickCount64();
    EXPECT_EQ(1, waitPumping(done, 5000, other.handle())); // the second handle counts too
    EXPECT_LT(tickCount64() - start, 2000u);
    setter.waitForEnd(0);
}

TEST(WaitPumpingWine, EventSignalledByTheLastDispatchCountsAfterTheLimit)
{
    MessageWindow window;
    ASSERT_NE(nullptr, window.handle);
    // A finished navigation: the event is set by a handler that runs past the wait's limit.
    for (const bool manualReset : {false, true}) {
        Event done;
        ASSERT_EQ(1, done.create(manualReset, false));
        PostMessageA(window.handle, kSlowSet, 0, reinterpret_cast<LPARAM>(&done));
        EXPECT_EQ(1, waitPumping(done, 50)) << "manual reset " << manualReset;
    }
}

TEST(WaitPumpingWine, QuitMessageReachesTheLoopAfterwards)
{
    MessageWindow window;
    ASSERT_NE(nullptr, window.handle);
    Event never;
    ASSERT_EQ(1, never.create(false, false));
    Thread sender;
    // A message whose handler quits, as closing the main window does.
    ASSERT_EQ(1,
              sender.start([&](Thread& self) { return poster(self, window.handle, kQuitNow, 100, true); }));

    const std::uint64_t start = tickCount64();
    EXPECT_EQ(0, waitPumping(never, 5000));
    EXPECT_LT(tickCount64() - start, 2000u); // the quit ended the wait, not the limit
    sender.waitForEnd(0);

    // The application's loop still sees the quit, with its code.
    MSG message{};
    bool quitSeen = false;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quitSeen = true;
            break;
        }
        DispatchMessageA(&message);
    }
    EXPECT_TRUE(quitSeen);
    EXPECT_EQ(7u, message.wParam);
}

TEST(DynamicLibraryWine, MissingLibraryFailsQuietly)
{
    const UINT before = SetErrorMode(0);
    DynamicLibrary missing;
    const std::uint64_t start = tickCount64();
    EXPECT_EQ(0, missing.load("nivo_no_such_library.dll"));
    EXPECT_LT(tickCount64() - start, 2000u); // nothing waited for a box to be answered
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(nullptr, missing.symbol("Anything"));
    EXPECT_EQ(0u, SetErrorMode(before)); // the error mode is restored

    DynamicLibrary kernel;
    ASSERT_EQ(1, kernel.load("kernel32.dll"));
    EXPECT_NE(nullptr, kernel.symbol("GetTickCount64"));
    EXPECT_EQ(nullptr, kernel.symbol("NivoNoSuchFunction"));
}

} // namespace nivo
