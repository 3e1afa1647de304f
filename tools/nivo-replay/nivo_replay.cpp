// nivo-replay: feeds every frame of a capture file to the packet classifier for one adapter object,
// with process names off, and prints one line per item, sorted by name:
//   NAME<TAB>DOWN_BYTES<TAB>UP_BYTES   (bytes as charged, the per-frame addition included)
//
//   nivo-replay [--mac AA:BB:CC:DD:EE:FF] FILE    Ethernet frames through onFrame
//   nivo-replay --packets [--ip A.B.C.D] FILE     IP datagrams through onPacket (raw IP captures, or
//                                                 the IPv4 and IPv6 frames of an Ethernet capture)
// Each frame is charged its length on the wire. The adapter's own address decides the direction; by default
// it is the most frequent source address of the file. Exit codes: 0 done, 1 unreadable or damaged file
// (totals up to the damage are printed), 2 a link type that is not Ethernet (or raw IPv4 for --packets), 3
// bad arguments.
#include "capture/capture_manager.h"
#include "capture/packet_classifier.h"
#include "capture/pcap_capture.h"
#include "capture/pcap_file.h"
#include "model/monitor_object.h"
#include "model/traffic_model.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using namespace nivo;

// Capture time drives the model, so the sampler's slots and expiry behave as they would live.
class CaptureClock : public Clock {
public:
    std::uint64_t now() const override { return milliseconds; }
    std::uint64_t milliseconds = 0;
};

struct Options {
    std::string file;
    bool packets = false;
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::optional<std::array<std::uint8_t, 4>> ip;
};

bool parseMac(const char* text, std::array<std::uint8_t, 6>& mac)
{
    unsigned parts[6];
    char tail = 0;
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x%c", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (parts[i] > 255)
            return false;
        mac[i] = static_cast<std::uint8_t>(parts[i]);
    }
    return true;
}

bool parseIp(const char* text, std::array<std::uint8_t, 4>& ip)
{
    return inet_pton(AF_INET, text, ip.data()) == 1;
}

int usage()
{
    std::fprintf(stderr, "usage: nivo-replay [--mac AA:BB:CC:DD:EE:FF] FILE\n"
                         "       nivo-replay --packets [--ip A.B.C.D] FILE\n");
    return 3;
}

bool isRawIpv4(std::uint32_t linkType)
{
    return linkType == kLinkTypeRaw || linkType == kLinkTypeIpv4;
}

// The IP datagram of a record (behind the VLAN tags of an Ethernet frame), or nothing for records that
// carry none.
struct Datagram {
    const std::uint8_t* data;
    std::size_t captured;
    std::size_t wireLength;
};
std::optional<Datagram> ipDatagram(std::uint32_t linkType, const PcapRecord& record)
{
    const std::uint8_t* data = record.bytes.data();
    const std::size_t length = record.bytes.size();
    if (isRawIpv4(linkType))
        return Datagram{data, length, record.wireLength};
    const int offset = ipOffsetInEthernet(data, length);
    if (offset < 0)
        return std::nullopt;
    const auto linkHeader = static_cast<std::size_t>(offset);
    const std::size_t wireLength = record.wireLength > linkHeader ? record.wireLength - linkHeader : 0;
    return Datagram{data + linkHeader, length - linkHeader, wireLength};
}

// Counts the source addresses of the frames (Ethernet) or IPv4 datagrams (--packets), for the adapter's
// own address: the most frequent one.
class SourceCounter {
public:
    SourceCounter(bool packets, std::uint32_t linkType) : packets_(packets), linkType_(linkType) {}

    void add(const PcapRecord& record)
    {
        if (!packets_) {
            if (record.bytes.size() >= 14)
                ++counts_[key(record.bytes.data() + 6, 6)];
        } else if (auto datagram = ipDatagram(linkType_, record);
                   datagram && datagram->captured >= 20 && (datagram->data[0] >> 4) == 4) {
            ++counts_[key(datagram->data + 12, 4)];
        }
    }

    // The most frequent address so far, read as a big-endian number; of equally frequent ones the
    // lowest. None before the first counted frame.
    std::optional<std::uint64_t> mostFrequent() const
    {
        std::optional<std::uint64_t> best;
        std::uint64_t bestCount = 0;
        for (const auto& [address, count] : counts_) {
            if (count > bestCount || (count == bestCount && address < *best)) {
                best = address;
                bestCount = count;
            }
        }
        return best;
    }

private:
    // Keyed by the address bytes read as a big-endian number, so that the order of the keys is the
    // order of the bytes.
    static std::uint64_t key(const std::uint8_t* from, std::size_t size)
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | from[i];
        return value;
    }

    bool packets_;
    std::uint32_t linkType_;
    std::unordered_map<std::uint64_t, std::uint64_t> counts_;
};

class Replay {
public:
    // The adapter's address, when not given, is the most frequent source of the whole file. It is
    // guessed from this many frames at the start, held until then, and checked against the count of
    // all frames made during the replay: only a wrong guess costs a second pass over the file.
    static constexpr std::size_t kGuessFrames = 10000;

    explicit Replay(Options options) : options_(std::move(options)) {}

    int run()
    {
        const PcapFileReader file(options_.file);
        if (file.error() != PcapError::None) {
            std::fprintf(stderr, "nivo-replay: %s: %s\n", options_.file.c_str(), describe(file.error()));
            return 1;
        }
        const std::uint32_t linkType = file.linkType();
        const bool accepted = linkType == kLinkTypeEthernet || (options_.packets && isRawIpv4(linkType));
        if (!accepted) {
            std::fprintf(stderr, "nivo-replay: %s: link type %u is not %s; refused\n", options_.file.c_str(),
                         linkType, options_.packets ? "Ethernet or raw IPv4" : "Ethernet");
            return 2;
        }
        PcapError damage = PcapError::None;
        if (options_.packets ? options_.ip.has_value() : options_.mac.has_value()) {
            damage = replay(linkType, nullptr);
        } else {
            SourceCounter sources(options_.packets, linkType);
            damage = replay(linkType, &sources);
            const std::optional<std::uint64_t> own = sources.mostFrequent();
            if (own != guessed_) {
                totals_.clear();
                setOwnAddress(own);
                damage = replay(linkType, nullptr);
            }
        }
        if (damage != PcapError::None)
            std::fprintf(stderr, "nivo-replay: %s: damaged after %llu frames (%llu captured bytes): %s\n",
                         options_.file.c_str(), static_cast<unsigned long long>(frames_),
                         static_cast<unsigned long long>(bytes_), describe(damage));
        print();
        return damage == PcapError::None ? 0 : 1;
    }

private:
    void setOwnAddress(std::optional<std::uint64_t> address)
    {
        guessed_ = address;
        options_.mac.reset();
        options_.ip.reset();
        if (!address)
            return;
        const auto unpack = [&](auto& bytes) {
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(*address >> (8 * (bytes.size() - 1 - i)));
        };
        if (options_.packets)
            unpack(options_.ip.emplace());
        else
            unpack(options_.mac.emplace());
    }

    // Replays the whole file into the totals; the damage that ended it, if any. With `sources`, every
    // frame is counted there, and the adapter's address is guessed from the first kGuessFrames of them
    // before any is charged.
    PcapError replay(std::uint32_t linkType, SourceCounter* sources)
    {
        PcapFileReader file(options_.file);
        std::vector<PcapRecord> held;
        if (sources) {
            PcapRecord first;
            while (held.size() < kGuessFrames && file.next(first)) {
                sources->add(first);
                held.push_back(std::move(first));
            }
            setOwnAddress(sources->mostFrequent());
        }

        clock_.milliseconds = 0;
        TrafficModel model(clock_);
        model.setFlags(option_flag::kNoProcessNames);
        CaptureManager manager(model, CaptureServices{}, clock_);
        manager.start(); // no adapters from the system; the one object is made here
        object_ = new MonitorObject;
        object_->flags = 0;
        if (options_.mac)
            object_->setLocalMac(*options_.mac);
        if (options_.ip)
            object_->setLocalIpv4(*options_.ip);
        model.addObject(object_);

        frames_ = 0;
        bytes_ = 0;
        std::optional<std::uint64_t> second;
        // Frames go to the classifier in runs, as the live capture delivers them; a run ends before
        // every tick, which needs the exclusive lock.
        PacketClassifier& classifier = manager.classifier();
        int inRun = 0;
        const auto endRun = [&] {
            if (inRun > 0)
                classifier.endBatch();
            inRun = 0;
        };
        const auto charge = [&](const PcapRecord& record) {
            if (second && record.seconds > *second)
                endRun();
            advanceTo(model, record.seconds, second);
            if (inRun++ == 0)
                classifier.beginBatch();
            const std::uint8_t* data = record.bytes.data();
            const std::size_t length = record.bytes.size();
            if (options_.packets) {
                if (auto datagram = ipDatagram(linkType, record))
                    classifier.onPacket(datagram->data, datagram->captured, datagram->wireLength, *object_);
            } else {
                classifier.onFrame(data, length, record.wireLength, isEthernetIIFrame(data, length),
                                   *object_);
            }
            if (inRun == PcapCapture::kBatchFrames)
                endRun();
            ++frames_;
            bytes_ += length;
        };
        for (const PcapRecord& record : held)
            charge(record);
        held.clear();
        PcapRecord record;
        while (file.next(record)) {
            if (sources)
                sources->add(record);
            charge(record);
        }
        endRun();
        harvest(model);
        manager.stop();
        model.stop();
        return file.error();
    }

    // Before the sampler moves on, the second in progress is added to the totals; after 51 quiet
    // seconds every item has expired, so longer gaps need no more ticks.
    void advanceTo(TrafficModel& model, std::uint64_t captureSecond, std::optional<std::uint64_t>& second)
    {
        if (!second)
            second = captureSecond;
        if (captureSecond <= *second)
            return;
        std::uint64_t ticks = captureSecond - *second;
        if (ticks > kHistorySlots + 1)
            ticks = kHistorySlots + 1;
        for (std::uint64_t i = 0; i < ticks; ++i) {
            harvest(model);
            clock_.milliseconds += 1000;
            model.tick();
        }
        second = captureSecond;
    }

    void harvest(TrafficModel& model)
    {
        SharedLock lock(model.objects());
        const std::uint32_t slot = model.sampleIndex();
        object_->items.forEach([&](const TrafficItem& item) {
            auto& total = totals_[item.name.str()];
            total.first += item.history[slot].down;
            total.second += item.history[slot].up;
        });
    }

    void print()
    {
        for (const auto& [name, total] : totals_) {
            if (total.first == 0 && total.second == 0)
                continue;
            std::printf("%s\t%llu\t%llu\n", name.c_str(), static_cast<unsigned long long>(total.first),
                        static_cast<unsigned long long>(total.second));
        }
    }

    Options options_;
    std::optional<std::uint64_t> guessed_; // the adapter's address the replay charged with, when found
    std::uint64_t frames_ = 0;             // replayed, and their captured bytes
    std::uint64_t bytes_ = 0;
    CaptureClock clock_;
    MonitorObject* object_ = nullptr;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> totals_;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--packets") {
            options.packets = true;
        } else if (argument == "--mac" && i + 1 < argc) {
            std::array<std::uint8_t, 6> mac{};
            if (!parseMac(argv[++i], mac))
                return usage();
            options.mac = mac;
        } else if (argument == "--ip" && i + 1 < argc) {
            std::array<std::uint8_t, 4> ip{};
            if (!parseIp(argv[++i], ip))
                return usage();
            options.ip = ip;
        } else if (!argument.empty() && argument[0] != '-' && options.file.empty()) {
            options.file = argument;
        } else {
            return usage();
        }
    }
    if (options.file.empty())
        return usage();
    return Replay(options).run();
}
