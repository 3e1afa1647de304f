// The capture path under a realistic mix: TCP, UDP, ICMP, ARP and IPv6 frames of 200 flows in both
// directions, process names on, every namer lookup a cache hit after the warm-up.
//   PacketPath/OneThread          one capture thread on one adapter object, frame by frame (as the
//                                 Windows backends deliver: the shared lock is taken per frame)
//   PacketPath/OneThreadBatched   the same in runs of PcapCapture::kBatchFrames (as the Linux capture
//                                 delivers: the shared lock is taken once per run)
//   PacketPath/FourThreads        four capture threads on four adapter objects while a sampler ticks
//                                 every 10 ms; tick_share is the part of its possible ticks it got
//   PacketPath/FourThreadsBatched the same in runs
#include "capture/packet_classifier.h"
#include "capture/pcap_capture.h"
#include "capture/service_namer.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include "../frame_mix/frame_mix.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace nivo;
using frame_mix::Frame;
using frame_mix::kOwnMac;

class Owners : public PortOwnerTable {
public:
    std::int64_t findPortOwner(std::uint32_t port, bool) override { return 1000 + port % 7; }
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
            object->hasLocalMac = true;
            object->localMac = kOwnMac;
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
    CriticalSection namerLock;
    std::atomic<bool> running{false};
    PacketClassifier classifier{model, namer, namerLock, running};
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
    for (auto _ : state) {
        if (batchFrames > 0 && inBatch == 0)
            e.classifier.beginBatch();
        const Frame& frame = e.frames[next];
        e.classifier.onFrame(frame.data(), frame.size(), true, object);
        if (++next == e.frames.size())
            next = 0;
        if (batchFrames > 0 && ++inBatch == batchFrames) {
            e.classifier.endBatch();
            inBatch = 0;
        }
    }
    if (inBatch > 0)
        e.classifier.endBatch();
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

// A sampler that ticks every 10 ms (a hundred times the real rate) while the capture threads run.
class Ticker {
public:
    void start()
    {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                engine().model.tick();
                ++ticks;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stop()
    {
        stop_ = true;
        thread_.join();
    }
    std::atomic<std::uint64_t> ticks{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Ticker ticker;

void fourThreads(benchmark::State& state, int batchFrames)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point started;
    if (state.thread_index() == 0) {
        ticker.start();
        started = Clock::now();
    }
    runFrames(state, *engine().objects[static_cast<std::size_t>(state.thread_index())], batchFrames);
    if (state.thread_index() == 0) {
        const auto elapsed = Clock::now() - started;
        ticker.stop();
        const double ticks = static_cast<double>(ticker.ticks.exchange(0));
        // The ticker sleeps 10 ms between ticks, so it cannot tick more often than that.
        const double possible = std::chrono::duration<double, std::milli>(elapsed).count() / 10.0;
        state.counters["ticks"] = ticks;
        state.counters["tick_share"] = possible > 0 ? ticks / possible : 0;
    }
}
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
