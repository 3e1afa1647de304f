#pragma once
// One fuzz input through the classifier and the port-number file parsers: the first byte chooses the
// path, the rest is copied into a buffer of exactly its size so that any read past the end is caught
// by AddressSanitizer. Shared by the libFuzzer target and the regression test of kept inputs.
#include "capture/packet_classifier.h"
#include "capture/service_namer.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nivo::fuzzing {

// The first byte of an input: the path in its low three bits (5 to 7: a sampler tick),
// kNoProcessNamesBit to name ports without their owning processes, and kLongOnWireBit to say that the
// frame was far longer on the wire than the bytes captured.
enum InputPath : std::uint8_t {
    kIeee8023Frame = 0,   // onFrame, not Ethernet II
    kEthernetIIFrame = 1, // onFrame, Ethernet II
    kPacket = 2,          // onPacket
    kPortNumbers = 3,     // the port-numbers file parser
    kServiceNames = 4,    // the service-names file parser
};
inline constexpr std::uint8_t kPathBits = 0x07;
inline constexpr std::uint8_t kNoProcessNamesBit = 0x80;
inline constexpr std::uint8_t kLongOnWireBit = 0x40;
inline constexpr std::size_t kExtraOnWire = 0xFFFFFFF0; // past what 32-bit counts hold

class FixedClock : public Clock {
public:
    std::uint64_t now() const override { return time; }
    std::uint64_t time = 0;
};

// Every even port is owned by a process whose name depends on the port, so the owner path, the
// aliases and the never-cached names all run.
class Owners : public PortOwnerTable {
public:
    std::int64_t findPortOwner(std::uint32_t port, bool, IpFamily family) override
    {
        return port % 2 == 0 ? port + (family == IpFamily::V6 ? 1 : 0) : kNoRow;
    }
};

class Images : public ProcessImageNames {
public:
    bool imageName(std::uint32_t processId, String& name) override
    {
        static const char* const kNames[] = {
            "svchost.exe", "utorrent.exe", "BROWSER.EXE", "", "[System Process]", "x"};
        name = kNames[processId % 6];
        return processId % 7 != 0;
    }
};

struct Engine {
    Engine()
    {
        object = new MonitorObject;
        object->flags = 0;
        object->setLocalMac({0x02, 0, 0, 0, 0, 1});
        object->setLocalIpv4({192, 0, 2, 1});
        object->localIpv6 = {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
        model.addObject(object);
        namer.loadPortNumbers("http 80/tcp\nfuzz 4242/udp\n");
    }

    FixedClock clock;
    TrafficModel model{clock};
    Owners owners;
    Images images;
    ServiceNamer namer{clock, &owners, &images};
    std::atomic<bool> running{true};
    PacketClassifier classifier{model, namer, running};
    MonitorObject* object = nullptr;
};

inline void runInput(Engine& engine, const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    const std::uint8_t mode = data[0];
    const std::vector<std::uint8_t> input(data + 1, data + size);
    const std::uint8_t* bytes = input.empty() ? nullptr : input.data();
    const std::string_view text(reinterpret_cast<const char*>(bytes), input.size());
    engine.clock.time += 1000;
    engine.model.setFlags((mode & kNoProcessNamesBit) ? option_flag::kNoProcessNames : 0);
    const auto path = static_cast<std::uint8_t>(mode & kPathBits);
    const std::size_t wireLength = input.size() + ((mode & kLongOnWireBit) ? kExtraOnWire : 0);
    switch (path) {
    case kIeee8023Frame:
    case kEthernetIIFrame:
        engine.classifier.onFrame(bytes, input.size(), wireLength, path == kEthernetIIFrame, *engine.object);
        break;
    case kPacket:
        engine.classifier.onPacket(bytes, input.size(), wireLength, *engine.object);
        break;
    case kPortNumbers: {
        ServiceNamer namer(engine.clock);
        namer.loadPortNumbers(text);
        break;
    }
    case kServiceNames: {
        ServiceNamer namer(engine.clock);
        namer.loadServiceNames(text);
        break;
    }
    default:
        engine.model.tick(); // let items expire now and then
        break;
    }
}

} // namespace nivo::fuzzing
