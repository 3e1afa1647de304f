/*
 * Implements the traffic engine's interfaces in memory, so that a test scripts the answers through
 * public fields and constructor arguments and then reads what was asked from counters, lists or a
 * journal. FakePlatform builds new captures from its tables at each enumeration and gives them its
 * Journal pointer, so platform steps and the start, stop and deletion of captures appear in one
 * sequence. Frames and datagrams reach the engine only when a test calls deliver() on a started
 * capture. Journal and clock pointers are borrowed and must outlive the fakes that hold them.
 * Nothing here locks, so calls from several threads need their own ordering.
 */
#pragma once
// Scripted stand-ins for what the operating system provides to the traffic engine.
#include "base/clock.h"
#include "capture/capture_backend.h"
#include "capture/capture_manager.h"
#include "capture/service_namer.h"
#include "model/adapter_inventory.h"
#include "model/hidden_item_list.h"
#include "model/perf_counter_query.h"
#include "model/traffic_model.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nivo::fakes {

// Time stands still until a test, or a FakeLookup given this clock, changes the field.
class FakeClock : public Clock {
public:
    std::uint64_t now() const override { return time; }
    std::uint64_t time = 0;
};

// A counter whose readings follow a script; it records how it was opened.
class FakeCounter : public PerfCounterQuery {
public:
    // Kept apart from the counter and shared, so a test can still read it after the counter's
    // owner has destroyed the counter.
    struct Log {
        std::vector<std::string> opens;
        int reads = 0;
    };
    FakeCounter(std::shared_ptr<Log> log, bool acceptName, bool acceptIndex, std::uint32_t value)
        : log_(std::move(log)), acceptName_(acceptName), acceptIndex_(acceptIndex), value_(value)
    {
    }
    int openByName(const char* object, const char* counter, const char* instance) override
    {
        // Noted before the outcome is decided, so refused attempts are listed too. Object "A",
        // counter "B" and instance "C" give "name:A|B|C"; none of the three may be null, as they
        // are joined into a std::string.
        log_->opens.push_back(std::string("name:") + object + "|" + counter + "|" + instance);
        // A refused opening also ends an earlier successful one, because the flag is overwritten
        // either way.
        open_ = acceptName_;
        return open_ ? 1 : 0;
    }
    int openByIndex(std::uint32_t object, std::uint32_t counter, const char* instance) override
    {
        log_->opens.push_back("index:" + std::to_string(object) + "|" + std::to_string(counter) + "|" +
                              instance);
        open_ = acceptIndex_;
        return open_ ? 1 : 0;
    }
    // Counts each call, even on a counter that is not open; that one reports failure and 0. A null
    // pointer is accepted when the caller does not want the success flag.
    std::uint32_t readValue(int* succeeded) override
    {
        ++log_->reads;
        if (succeeded)
            *succeeded = open_ ? 1 : 0;
        return open_ ? value_ : 0;
    }
    void close() override { open_ = false; }

private:
    std::shared_ptr<Log> log_;
    bool acceptName_;
    bool acceptIndex_;
    std::uint32_t value_;
    bool open_ = false;
};

class FakeCounterFactory : public PerfCounterFactory {
public:
    std::unique_ptr<PerfCounterQuery> createQuery() override
    {
        // The flags and the value are copied into the counter, so changing them later affects only
        // counters created afterwards. The log is shared by all counters of this factory.
        return std::make_unique<FakeCounter>(log, acceptName, acceptIndex, value);
    }
    std::shared_ptr<FakeCounter::Log> log = std::make_shared<FakeCounter::Log>();
    bool acceptName = true;
    bool acceptIndex = true;
    std::uint32_t value = 0;
};

// Counts posted and direct refreshes separately, so a test can tell which of the two ways was
// taken.
class FakeNotifier : public PanelNotifier {
public:
    void postRefresh() override { ++posts; }
    void refreshPanel() override { ++refreshes; }
    int posts = 0;
    int refreshes = 0;
};

class FakeLookup : public ExternalAddressLookup {
public:
    // Without a clock the lookup takes no time. With one at 1000 and a duration of 250, the clock
    // reads 1250 when lookup() returns, whether or not there is an answer.
    explicit FakeLookup(FakeClock* clock = nullptr, std::uint64_t duration = 0)
        : clock_(clock), duration_(duration)
    {
    }
    bool lookup(String& address) override
    {
        ++calls;
        if (clock_)
            clock_->time += duration_; // the lookup takes time on the same clock
        // An empty answer is the scripted failure; the caller's address is then left as it was.
        if (answer.empty())
            return false;
        address = answer.c_str();
        return true;
    }
    std::string answer;
    int calls = 0;

private:
    FakeClock* clock_;
    std::uint64_t duration_;
};

// Settings sections in memory; values in insertion order, as a registry key enumerates them.
class FakeSettings : public SettingsSectionStore {
public:
    // Appends to the caller's list without clearing it. A section that does not exist gives 0 and
    // adds nothing.
    int valueNames(const char* section, std::vector<String>& names) override
    {
        auto found = sections.find(section);
        if (found == sections.end())
            return 0;
        for (const auto& [name, value] : found->second)
            names.emplace_back(name.c_str());
        return 1;
    }
    int deleteSection(const char* section) override
    {
        // Erasing an absent section does nothing and still reports success.
        sections.erase(section);
        return 1;
    }
    int setInteger(const char* section, const char* name, std::uint32_t value) override
    {
        // Creates the section on its first write. Entries are appended and not replaced, so the
        // list shows each write in order, including a name written twice.
        sections[section].emplace_back(name, value);
        return 1;
    }
    std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> sections;
};

// Adapters described by tables: each has a MAC, a description (also its name) and its address texts;
// addresses and MACs are read live from the table, so a test can change them between calls.
class FakeAdapterSource : public AdapterSource {
public:
    struct Adapter {
        std::array<std::uint8_t, 6> mac;
        std::string description;
        std::string connectionName;
        std::vector<std::string> addresses;
        std::vector<std::string> ipv6Addresses = {};
        // Raw bytes, independent of the texts in ipv6Addresses; a test that uses both has to keep
        // them in agreement itself.
        std::vector<std::array<std::uint8_t, 16>> ownIpv6 = {}; // as currentLocalAddresses tells them
        std::string linkProblem = {};                           // empty: the link works
    };
    bool enumerate(ObjectList<AdapterEntry>& entries) override
    {
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            auto* entry = new AdapterEntry;
            entry->mac = adapters[i].mac;
            entry->description = adapters[i].description.c_str();
            entry->adapterName = adapters[i].description.c_str();
            entry->connectionName = adapters[i].connectionName.c_str();
            // The index is the entry's link back to the table, and the later queries use it with
            // at(). Reordering or removing adapters after an enumeration would make old entries
            // point at another row or throw. Adapters A and B get 0 and 1, while the list reads B,
            // A.
            entry->adapterIndex = static_cast<std::uint32_t>(i);
            entries.prepend(entry); // the system's order reversed, as the inventory keeps it
        }
        return !adapters.empty();
    }
    bool getIpv4Address(const AdapterEntry& entry, std::uint32_t n, String& address, String& mask) override
    {
        // Failed queries count as well: a caller that asks until it gets false needs three calls
        // for an adapter with two addresses.
        ++queries;
        const auto& list = adapters.at(entry.adapterIndex).addresses;
        if (n >= list.size())
            return false;
        address = list[n].c_str();
        mask = "255.255.255.0";
        return true;
    }
    bool getIpv6Address(const AdapterEntry& entry, std::uint32_t n, String& address) override
    {
        ++queries;
        const auto& list = adapters.at(entry.adapterIndex).ipv6Addresses;
        if (n >= list.size())
            return false;
        address = list[n].c_str();
        return true;
    }
    // Only where the test says the source follows changes, as the Linux one does.
    bool currentLocalAddresses(const AdapterEntry& entry, LocalAddresses& now) override
    {
        // Returns before touching the result, so the caller keeps whatever was in it.
        if (!followsChanges)
            return false;
        const Adapter& adapter = adapters.at(entry.adapterIndex);
        now.hasMac = true;
        now.mac = adapter.mac;
        unsigned a, b, c, d;
        // Only the first address text is used. The four numbers are read further down only if all
        // of them were parsed; otherwise they would be uninitialised.
        now.hasIpv4 = !adapter.addresses.empty() &&
                      std::sscanf(adapter.addresses[0].c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4;
        if (now.hasIpv4)
            now.ipv4 = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
        // Set even when ownIpv6 is empty, so an adapter without IPv6 addresses still reports a
        // list, just an empty one.
        now.listsIpv6 = true;
        now.ipv6 = adapter.ownIpv6;
        return true;
    }
    String linkProblem(const AdapterEntry& entry) override
    {
        return String(adapters.at(entry.adapterIndex).linkProblem);
    }
    // Only counted: there is nothing to reload, since the queries read the table directly.
    void refresh() override { ++refreshes; }
    std::vector<Adapter> adapters;
    bool followsChanges = false;
    int queries = 0;
    int refreshes = 0;
};

class FakeOwners : public PortOwnerTable {
public:
    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) override
    {
        // Counts calls that find no row too, so a test can see whether the engine asked the source
        // again or used what it had.
        ++fetches;
        const auto& table = family == IpFamily::V6 ? owners6 : owners;
        // The row is found before duringFetch runs, so a row the callback adds is not returned by
        // this call, as when a table changes just after it was read. The callback must not erase
        // the row found, because it is still read afterwards.
        const auto found = table.find({port, isTcp});
        if (duringFetch)
            duringFetch();
        return found == table.end() ? missing : found->second;
    }
    void setChangeListener(OwnerChangeListener* changes) override { listener = changes; }
    std::map<std::pair<std::uint32_t, bool>, std::int64_t> owners;  // IPv4
    std::map<std::pair<std::uint32_t, bool>, std::int64_t> owners6; // IPv6
    // The answer for a port that has no row; a test can set another value to play a different
    // outcome.
    std::int64_t missing = kNoRow;
    int fetches = 0;
    // Kept so that a test can report owner changes through it; not owned.
    OwnerChangeListener* listener = nullptr;
    std::function<void()> duringFetch; // what happens while the source is asked
};

// Names are found whether or not open() was called; opens and closes are only counted, so a test
// can check that they balance.
class FakeImages : public ProcessImageNames {
public:
    void open() override { ++opens; }
    void close() override { ++closes; }
    bool imageName(std::uint32_t processId, String& name) override
    {
        ++lookups;
        const auto found = images.find(processId);
        if (found == images.end())
            return false;
        name = found->second.c_str();
        return true;
    }
    std::map<std::uint32_t, std::string> images;
    int lookups = 0;
    int opens = 0;
    int closes = 0;
};

// Backends that record what happens to them in one shared journal.
struct Journal {
    std::vector<std::string> events;
    // Puts a semicolon after each event, the last one included: "bind" and "ensure" give
    // "bind;ensure;". An empty journal gives an empty text.
    std::string joined() const
    {
        std::string out;
        for (const auto& event : events)
            out += event + ";";
        return out;
    }
};

class FakeFrameCapture : public FrameCapture {
public:
    FakeFrameCapture(std::string name, std::array<std::uint8_t, 6> mac, Journal* journal, int startResult,
                     std::string interfaceName = {}, std::string failure = {})
        : name_(std::move(name)), mac_(mac), journal_(journal), startResult_(startResult),
          interface_(std::move(interfaceName)), failure_(std::move(failure))
    {
    }
    String interfaceName() const override { return String(interface_); }
    String startFailure() const override { return String(failure_); }
    // The link problem it was told, as its waiting reason.
    void setLinkProblem(const String& reason) override { linkProblem_ = reason; }
    String waitingReason() const override { return linkProblem_; }
    // Deletion is an event of its own, which lets a test check that a capture was stopped before
    // it was destroyed. The journal must still exist at that moment.
    ~FakeFrameCapture() override { journal_->events.push_back("delete " + name_); }
    int start(CaptureSink& sink, MonitorObject& context) override
    {
        journal_->events.push_back("start " + name_);
        // Only the result 1 counts as started. After any other result of a first start there is no
        // sink, so deliver() drops its frames, though the attempt is in the journal.
        if (startResult_ == 1) {
            sink_ = &sink;
            context_ = &context;
        }
        return startResult_;
    }
    void stop() override
    {
        journal_->events.push_back("stop " + name_);
        // Clearing the sink is what ends delivery; the context may stay, since deliver() uses it
        // only together with a sink.
        sink_ = nullptr;
    }
    std::array<std::uint8_t, 6> macAddress() const override { return mac_; }
    // Does not touch a capture already running; it lets a test make a failing start succeed on a
    // retry, or the reverse.
    void setStartResult(int result) { startResult_ = result; } // what the next starts return
    // Delivers a frame as the capture thread would, while started.
    void deliver(const std::vector<std::uint8_t>& frame)
    {
        if (sink_)
            sink_->onFrame(frame.data(), frame.size(), true, *context_);
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::array<std::uint8_t, 6> mac_;
    Journal* journal_;
    int startResult_;
    std::string interface_;
    std::string failure_;
    String linkProblem_;
    CaptureSink* sink_ = nullptr;
    MonitorObject* context_ = nullptr;
};

class FakePacketCapture : public PacketCapture {
public:
    FakePacketCapture(std::string address, Journal* journal, int startResult, std::string interfaceName = {})
        : address_(std::move(address)), journal_(journal), startResult_(startResult),
          interface_(std::move(interfaceName))
    {
    }
    String interfaceName() const override { return String(interface_); }
    void setLinkProblem(const String& reason) override { linkProblem_ = reason; }
    String waitingReason() const override { return linkProblem_; }
    ~FakePacketCapture() override { journal_->events.push_back("delete " + address_); }
    int start(CaptureSink& sink, MonitorObject& context) override
    {
        journal_->events.push_back("start " + address_);
        // Unlike the frame capture, this one keeps a flag: the sink pointer survives stop(), and
        // deliver() must go by the flag alone.
        running_ = startResult_ == 1;
        if (running_) {
            sink_ = &sink;
            context_ = &context;
        }
        return startResult_;
    }
    // Delivers a datagram as the capture thread would, while started.
    void deliver(const std::vector<std::uint8_t>& packet)
    {
        if (running_)
            sink_->onPacket(packet.data(), packet.size(), *context_);
    }
    int stop() override
    {
        journal_->events.push_back("stop " + address_);
        // The state is saved before it is cleared, so stop() returns 1 for a running capture and 0
        // for one that never started or was already stopped. Both calls are journalled.
        const int was = running_ ? 1 : 0;
        running_ = false;
        return was;
    }
    String addressText() const override { return String(address_.c_str()); }
    bool ipv4Address(std::array<std::uint8_t, 4>& address) const override
    {
        unsigned a, b, c, d;
        // The address doubles as the capture's name, so it need not be an IPv4 text. One such as
        // "fe80::1" gives no four numbers, and the result is false with the output untouched.
        if (std::sscanf(address_.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
            return false;
        address = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
                   static_cast<std::uint8_t>(d)};
        return true;
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    Journal* journal_;
    int startResult_;
    std::string interface_;
    String linkProblem_;
    bool running_ = false;
    CaptureSink* sink_ = nullptr;
    MonitorObject* context_ = nullptr;
};

// The backends a system offers, in the system's order; enumeration inserts at the front.
class FakePlatform : public CapturePlatform {
public:
    // interfaceName: the capture names its interface, as the Linux ones do; failure: the reason a
    // failing start gives (empty: the right to capture).
    struct Frame {
        std::string name;
        std::array<std::uint8_t, 6> mac;
        int startResult = 1;
        std::string interfaceName = {};
        std::string failure = {};
    };
    struct Packet {
        std::string address;
        int startResult = 1;
        std::string interfaceName = {};
    };
    // The same journal goes to each capture made here, so it must outlive both the platform and
    // those captures.
    explicit FakePlatform(Journal* journal) : journal_(journal) {}
    int startBinding() override
    {
        journal_->events.push_back("bind");
        return 1;
    }
    void stopBinding() override { journal_->events.push_back("unbind"); }
    int ensureFrameComponent(bool& installedNow) override
    {
        journal_->events.push_back("ensure");
        // Tells the caller whether this call installed the component, as scripted by installs; the
        // call itself succeeds either way.
        installedNow = installs;
        return 1;
    }
    void removeFrameComponent() override { journal_->events.push_back("remove component"); }
    bool enumerateFrameCaptures(ObjectList<FrameCapture>& captures) override
    {
        journal_->events.push_back("enumerate frames");
        // Each call makes new captures and hands them to the list. Rows A and B end up as B, A. A
        // capture copies its row, so later edits to the table show only in the next enumeration.
        for (const auto& frame : frames)
            captures.prepend(new FakeFrameCapture(frame.name, frame.mac, journal_, frame.startResult,
                                                  frame.interfaceName, frame.failure));
        // An empty table is reported as a failed enumeration, after the attempt has been
        // journalled.
        return !frames.empty();
    }
    bool enumeratePacketCaptures(ObjectList<PacketCapture>& captures) override
    {
        journal_->events.push_back("enumerate packets");
        for (const auto& packet : packets)
            captures.prepend(
                new FakePacketCapture(packet.address, journal_, packet.startResult, packet.interfaceName));
        return !packets.empty();
    }
    bool namesInterfaces() const override { return namesThem; }
    std::vector<Frame> frames;
    std::vector<Packet> packets;
    bool installs = false;
    bool namesThem = false;

private:
    Journal* journal_;
};

class FakeMessages : public UserMessages {
public:
    // Copies the text, so it can be compared after the caller's buffer is gone; the pointer must
    // not be null.
    void showWarning(const char* text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

} // namespace nivo::fakes
