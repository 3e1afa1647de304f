// The capture path under a realistic mix: TCP, UDP, ICMP, ARP and IPv6 frames of 200 flows in both
// directions, process names on, every namer lookup a cache hit after the warm-up.
//   PacketPath/OneThread          one capture thread on one adapter object, frame by frame (as the
//                                 Windows backends deliver: the shared lock is taken per frame)
//   PacketPath/OneThreadBatched   the same in runs of PcapCapture::kBatchFrames (as the Linux capture
//                                 delivers: the shared lock is taken once per run)
//   PacketPath/FourThreads        four capture threads on four adapter objects while a sampler ticks
//                                 every 10 ms; tick_share is the part of its due ticks it made, and
//                                 longest_tick_ms its longest wait for the lock plus its work
//   PacketPath/FourThreadsBatched the same in runs
//   PacketPath/FourThreadsWithoutTheLock  the control: as busy, never taking the lock; its tick_share is
//                                 what the scheduler of this machine allows the sampler
#include "capture/packet_classifier.h"
#include "capture/pcap_capture.h"
#include "capture/service_namer.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include "../frame_mix/frame_mix.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace nivo;
using frame_mix::Frame;
using frame_mix::kOwnMac;

class Owners : public PortOwnerTable {
public:
    std::int64_t findPortOwner(std::uint32_t port, bool, IpFamily) override { return 1000 + port % 7; }
};

class Images : public ProcessImageNames {
public:
    bool imageName(std::uint32_t processId, String& name) override
    {
        static const char* const kNames[] = {"browser.exe", "mail.exe", "chat.exe", "updater.exe",
                                             "player.exe",  "sync.exe", "game.exe"};
        name = kNames[processId % 7];
        return true;
    }
};

struct Engine {
    Engine()
    {
        for (auto& object : objects) {
            object = new MonitorObject;
            object->flags = 0;
            object->setLocalMac(kOwnMac);
            model.addObject(object);
        }
        running = true;
        for (const Frame& frame : frames) // warm the name cache: every later lookup is a hit
            classifier.onFrame(frame.data(), frame.size(), true, *objects[0]);
    }

    SystemClock clock;
    TrafficModel model{clock};
    Owners owners;
    Images images;
    ServiceNamer namer{clock, &owners, &images};
    std::atomic<bool> running{false};
    PacketClassifier classifier{model, namer, running};
    std::array<MonitorObject*, 4> objects{};
    std::vector<Frame> frames = frame_mix::makeMix();
};

Engine& engine()
{
    static Engine instance;
    return instance;
}

void runFrames(benchmark::State& state, MonitorObject& object, int batchFrames)
{
    Engine& e = engine();
    std::size_t next = 0;
    int inBatch = 0;
    benchmark::IterationCount left = state.max_iterations;
    for (auto _ : state) {
        if (batchFrames > 0 && inBatch == 0)
            e.classifier.beginBatch();
        const Frame& frame = e.frames[next];
        e.classifier.onFrame(frame.data(), frame.size(), true, object);
        if (++next == e.frames.size())
            next = 0;
        // A batch ends inside the loop: the loop's end waits for the other threads, and a thread
        // waiting there with the lock held would stall a waiting sampler and the others behind it.
        --left;
        if (batchFrames > 0 && (++inBatch == batchFrames || left == 0)) {
            e.classifier.endBatch();
            inBatch = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void OneThread(benchmark::State& state)
{
    runFrames(state, *engine().objects[0], 0);
}
BENCHMARK(OneThread)->Name("PacketPath/OneThread")->MinTime(2.0);

void OneThreadBatched(benchmark::State& state)
{
    runFrames(state, *engine().objects[0], PcapCapture::kBatchFrames);
}
BENCHMARK(OneThreadBatched)->Name("PacketPath/OneThreadBatched")->MinTime(2.0);

// A sampler that ticks every 10 ms (a hundred times the real rate) while the capture threads run. It
// keeps to a fixed schedule, so that late wake-ups of a busy machine are made up and only ticks lost
// waiting for the lock go missing.
class Ticker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeriod{10};

    void start()
    {
        stop_ = false;
        ticks = 0;
        blockedTicks = 0;
        longestTick = Clock::duration::zero();
        started = Clock::now();
        thread_ = std::thread([this] {
            Clock::time_point due = started;
            while (!stop_) {
                due += kPeriod;
                std::this_thread::sleep_until(due);
                const Clock::time_point before = Clock::now();
                engine().model.tick();
                const Clock::duration took = Clock::now() - before;
                longestTick = std::max(longestTick, took);
                if (took > kPeriod)
                    ++blockedTicks;
                ++ticks;
                if (Clock::now() > due + kPeriod)
                    due = Clock::now(); // a tick that came too late is lost, not made up
            }
        });
    }
    void stop()
    {
        stop_ = true;
        thread_.join();
        stopped = Clock::now();
    }
    // Ticks made against the ticks due from start to stop.
    double share() const
    {
        const double due = std::chrono::duration<double>(stopped - started) / kPeriod;
        return due > 0 ? static_cast<double>(ticks) / due : 0;
    }

    // Read after stop.
    std::uint64_t ticks = 0;
    std::uint64_t blockedTicks = 0; // ticks that waited for the lock longer than a period
    Clock::duration longestTick{};
    Clock::time_point started;
    Clock::time_point stopped;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Ticker ticker;

void fourThreads(benchmark::State& state, int batchFrames)
{
    if (state.thread_index() == 0)
        ticker.start();
    runFrames(state, *engine().objects[static_cast<std::size_t>(state.thread_index())], batchFrames);
    if (state.thread_index() == 0) {
        ticker.stop();
        state.counters["ticks"] = static_cast<double>(ticker.ticks);
        state.counters["tick_share"] = ticker.share();
        state.counters["blocked_ticks"] = static_cast<double>(ticker.blockedTicks);
        state.counters["longest_tick_ms"] =
            std::chrono::duration<double, std::milli>(ticker.longestTick).count();
    }
}

// The control: four threads as busy, parsing without charging, so without the lock. The sampler's
// share here is what the machine's scheduler allows; the lock can only lose ticks beyond it.
void FourThreadsWithoutTheLock(benchmark::State& state)
{
    if (state.thread_index() == 0)
        ticker.start();
    Engine& e = engine();
    std::size_t next = 0;
    std::uint64_t seen = 0;
    for (auto _ : state) {
        const Frame& frame = e.frames[next];
        seen += isEthernetIIFrame(frame.data(), frame.size()) ? frame[23] : 0;
        if (++next == e.frames.size())
            next = 0;
    }
    benchmark::DoNotOptimize(seen);
    if (state.thread_index() == 0) {
        ticker.stop();
        state.counters["tick_share"] = ticker.share();
    }
}
BENCHMARK(FourThreadsWithoutTheLock)
    ->Name("PacketPath/FourThreadsWithoutTheLock")
    ->Threads(4)
    ->UseRealTime()
    ->MinTime(2.0);

void FourThreads(benchmark::State& state)
{
    fourThreads(state, 0);
}
BENCHMARK(FourThreads)->Name("PacketPath/FourThreads")->Threads(4)->UseRealTime()->MinTime(2.0);

void FourThreadsBatched(benchmark::State& state)
{
    fourThreads(state, PcapCapture::kBatchFrames);
}
BENCHMARK(FourThreadsBatched)->Name("PacketPath/FourThreadsBatched")->Threads(4)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
