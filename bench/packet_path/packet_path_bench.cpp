// The capture path under a realistic mix: TCP, UDP, ICMP, ARP and IPv6 frames of 200 flows in both
// directions, process names on, every namer lookup a cache hit after the warm-up.
//   PacketPath/OneThread     one capture thread on one adapter object
//   PacketPath/FourThreads   four capture threads on four adapter objects while a sampler ticks
#include "capture/packet_classifier.h"
#include "capture/service_namer.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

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
using Frame = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 6> kOwnMac{0x02, 0, 0, 0, 0, 1};
constexpr std::array<std::uint8_t, 6> kPeerMac{0x02, 0, 0, 0, 0, 2};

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

void put16(Frame& frame, std::size_t at, std::uint32_t value)
{
    frame[at] = static_cast<std::uint8_t>(value >> 8);
    frame[at + 1] = static_cast<std::uint8_t>(value);
}

Frame ethernet(bool sent, std::uint32_t type, std::size_t length)
{
    Frame frame(length, 0);
    const auto& source = sent ? kOwnMac : kPeerMac;
    const auto& destination = sent ? kPeerMac : kOwnMac;
    std::copy(destination.begin(), destination.end(), frame.begin());
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    put16(frame, 12, type);
    return frame;
}

Frame ipv4Frame(bool sent, std::uint8_t protocol, std::uint32_t localPort, std::uint32_t remotePort,
                std::size_t length)
{
    Frame frame = ethernet(sent, 0x0800, length);
    frame[14] = 0x45;
    frame[14 + 9] = protocol;
    put16(frame, 34, sent ? localPort : remotePort);
    put16(frame, 36, sent ? remotePort : localPort);
    if (protocol == 1)
        frame[34] = sent ? 8 : 0;
    return frame;
}

Frame ipv6Frame(bool sent, std::uint8_t nextHeader, std::uint32_t localPort, std::uint32_t remotePort,
                std::size_t length)
{
    Frame frame = ethernet(sent, 0x86DD, length);
    frame[14] = 0x60;
    frame[14 + 6] = nextHeader;
    put16(frame, 54, sent ? localPort : remotePort);
    put16(frame, 56, sent ? remotePort : localPort);
    return frame;
}

// 200 flows, each contributing frames in both directions with a spread of sizes.
std::vector<Frame> makeMix()
{
    std::vector<Frame> frames;
    std::mt19937 random(7);
    const std::size_t sizes[] = {60, 66, 590, 1514};
    for (std::uint32_t flow = 0; flow < 200; ++flow) {
        const std::uint32_t localPort = 40000 + flow;
        const std::size_t size = sizes[random() % 4];
        switch (flow % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: // TCP to web servers
            frames.push_back(ipv4Frame(false, 6, localPort, flow % 2 ? 443 : 80, size));
            frames.push_back(ipv4Frame(true, 6, localPort, flow % 2 ? 443 : 80, 66));
            break;
        case 5:
        case 6: // UDP: DNS, NTP, unknown
            frames.push_back(ipv4Frame(true, 17, localPort, flow % 3 ? 53 : 123, 80));
            frames.push_back(ipv4Frame(false, 17, localPort, flow % 3 ? 53 : 5353, 120));
            break;
        case 7: // IPv6 TCP and UDP
            frames.push_back(ipv6Frame(false, 6, localPort, 443, size));
            frames.push_back(ipv6Frame(true, 17, localPort, 53, 90));
            break;
        case 8: // ping
            frames.push_back(ipv4Frame(true, 1, 0, 0, 98));
            frames.push_back(ipv4Frame(false, 1, 0, 0, 98));
            break;
        default: // ARP
            frames.push_back(ethernet(true, 0x0806, 42));
            frames.push_back(ethernet(false, 0x0806, 60));
            break;
        }
    }
    std::shuffle(frames.begin(), frames.end(), random);
    return frames;
}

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
    CriticalSection namerLock;
    std::atomic<bool> running{false};
    PacketClassifier classifier{model, namer, namerLock, running};
    std::array<MonitorObject*, 4> objects{};
    std::vector<Frame> frames = makeMix();
};

Engine& engine()
{
    static Engine instance;
    return instance;
}

void runFrames(benchmark::State& state, MonitorObject& object)
{
    Engine& e = engine();
    std::size_t next = 0;
    for (auto _ : state) {
        const Frame& frame = e.frames[next];
        e.classifier.onFrame(frame.data(), frame.size(), true, object);
        if (++next == e.frames.size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void OneThread(benchmark::State& state)
{
    runFrames(state, *engine().objects[0]);
}
BENCHMARK(OneThread)->Name("PacketPath/OneThread")->MinTime(2.0);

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

void FourThreads(benchmark::State& state)
{
    if (state.thread_index() == 0)
        ticker.start();
    runFrames(state, *engine().objects[static_cast<std::size_t>(state.thread_index())]);
    if (state.thread_index() == 0) {
        ticker.stop();
        state.counters["ticks"] = static_cast<double>(ticker.ticks.exchange(0));
    }
}
BENCHMARK(FourThreads)->Name("PacketPath/FourThreads")->Threads(4)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
