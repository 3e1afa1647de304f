#pragma once
// ServiceNamer: a human-readable name for a TCP or UDP port — a well-known service from the built-in
// tables or the port-number files, or the process that owns the local port.
#include "base/clock.h"
#include "base/object_list.h"
#include "base/string.h"
#include "base/sync.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nivo {

// NamingSource bits of a lookup.
inline constexpr std::uint32_t kBuiltinPorts = 1;
inline constexpr std::uint32_t kPortFiles = 4;
inline constexpr std::uint32_t kOwnerProcess = 8;
inline constexpr std::uint32_t kExtraPorts = 16;

// The address family of a flow: the same port number may belong to different sockets in each.
enum class IpFamily : std::uint8_t { V4, V6 };

// One number for a local port of a protocol and family, the key of the tables kept by port.
inline std::uint32_t portKey(std::uint32_t port, bool isTcp, IpFamily family)
{
    return (port << 2) | (family == IpFamily::V6 ? 2U : 0U) | (isTcp ? 1U : 0U);
}

// The process owning a local port of one family (Windows: the IP Helper owner tables; Linux: /proc/net
// and the processes' socket descriptors). A socket bound to the IPv6 any-address also carries IPv4, so
// an IPv4 port that no IPv4 socket holds belongs to such a socket.
// Told by an owner source that learns of changes as they happen: the owner of a port changed or its
// record ended, so a name cached for the port must go.
class OwnerChangeListener {
public:
    virtual void ownerChanged(std::uint32_t port, bool isTcp, IpFamily family) = 0;

protected:
    ~OwnerChangeListener() = default;
};

class PortOwnerTable {
public:
    static constexpr std::int64_t kNoRow = -1;
    static constexpr std::int64_t kNoTable = -2;
    virtual ~PortOwnerTable() = default;
    // The owner's process id of the first row with that local port, kNoRow or kNoTable.
    virtual std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) = 0;
    // Sources that learn of changes tell `listener` (nullptr: nobody) from their own thread; the
    // others, which are asked afresh, never call.
    virtual void setChangeListener(OwnerChangeListener* /*listener*/) {}
};

// The image name of a process ("notepad.exe", "python3").
class ProcessImageNames {
public:
    virtual ~ProcessImageNames() = default;
    virtual void open() {} // binds what the lookup needs (psapi and kernel32 on Windows)
    virtual void close() {}
    virtual bool imageName(std::uint32_t processId, String& name) = 0;
};

// What a lookup answered: a name of the built-in tables or the port files by reference (they stay
// until the namer is cleared), a process name copied out of the cache, so that it stays valid while
// other capture threads change the cache. Empty for no answer.
class FoundName {
public:
    FoundName() = default;
    FoundName(const FoundName&) = delete;
    FoundName& operator=(const FoundName&) = delete;

    std::string_view view() const { return view_; }
    bool empty() const { return view_.empty(); }
    void refer(std::string_view lasting) { view_ = lasting; }
    void copy(std::string_view name);

private:
    char short_[64]; // most names fit; longer ones go to the heap
    std::string long_;
    std::string_view view_;
};

// Lookups may run on several capture threads at once. A cache hit reads the cache under its shared
// lock only; asking for a port's owner (a table fetch and a process lookup) and caching the answer
// happen one thread at a time.
class ServiceNamer final : public OwnerChangeListener {
public:
    static constexpr std::uint64_t kPurgeInterval = 60000;
    static constexpr std::uint64_t kIdleLimit = 120000;
    // Lines longer than this are not port-number records; they are skipped whole.
    static constexpr std::size_t kMaxLineLength = 1024;
    static constexpr const char* kPortNumbersFile = "port-numbers.txt";
    static constexpr const char* kServiceNamesFile = "service-names-port-numbers.txt";

    explicit ServiceNamer(Clock& clock = systemClock(), PortOwnerTable* owners = nullptr,
                          ProcessImageNames* processNames = nullptr);
    ~ServiceNamer();
    ServiceNamer(const ServiceNamer&) = delete;
    ServiceNamer& operator=(const ServiceNamer&) = delete;

    void initialise(std::uint32_t sources);
    // The name, or empty, into `found`; returns found.view(). The family matters only to the owner
    // step: the port files and tables name a port in both.
    std::string_view lookup(std::uint32_t port, bool isTcp, std::uint32_t sources, FoundName& found,
                            IpFamily family = IpFamily::V4);
    void clear();
    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family = IpFamily::V4);

    // Parsers of the two port-number files, appending to the cache (exposed for tests).
    void loadPortNumbers(std::string_view contents);
    void loadServiceNames(std::string_view contents);

    // The item name a process image name gives: ".exe" removed, first letter capitalised, aliases
    // applied; empty for the names that are never used ("svchost", "[System Process]").
    static String formProcessName(const String& imageName);
    static const char* builtinPortName(std::uint32_t port);
    static const char* extraPortName(std::uint32_t port);

    std::size_t cacheSize();

    // Forgets the process cached for the port: the next packet asks the owner source. A change of an
    // IPv6 owner drops the IPv4 entry too, which a dual-stack socket may have answered.
    void ownerChanged(std::uint32_t port, bool isTcp, IpFamily family) override;

private:
    struct Entry : ListNode {
        std::uint32_t kind = 0;
        std::uint32_t port = 0;
        bool isTcp = false;
        IpFamily family = IpFamily::V4; // process entries only
        String name;
        std::atomic<std::uint64_t> lastUse{0}; // hits on several threads move it on
    };
    static std::uint64_t key(std::uint32_t port, bool isTcp, IpFamily family = IpFamily::V4)
    {
        return portKey(port, isTcp, family);
    }

    void appendFileEntry(std::string_view name, std::uint32_t port, bool isTcp);
    void purgeIfDue(std::uint64_t now);
    void purgeIdle();
    void forget(std::uint64_t entryKey); // under the cache's exclusive lock
    bool answerCached(std::uint32_t port, bool isTcp, std::uint32_t sources, IpFamily family,
                      std::uint64_t now, FoundName& found);
    // `now` and `inserts` as read before the cache was asked.
    bool answerOwner(std::uint32_t port, bool isTcp, std::uint32_t sources, IpFamily family,
                     std::uint64_t now, std::uint64_t inserts, FoundName& found);
    bool nameOwner(std::uint32_t port, bool isTcp, IpFamily family, std::uint64_t now, FoundName& found);

    Clock& clock_;
    PortOwnerTable* owners_;
    ProcessImageNames* processNames_;
    bool processNamesOpen_ = false;
    ObjectList<Entry> cache_;
    // Every process entry lies before every file entry (process entries go to the front, file entries
    // are appended at initialisation), so "the first match from the front" is the process entry of
    // the port if there is one, else its first file entry. These indexes find both without a walk;
    // the process index changes under the cache's exclusive lock, the file index only while no
    // capture runs.
    std::unordered_map<std::uint64_t, Entry*> processIndex_;
    std::unordered_map<std::uint64_t, Entry*> fileIndex_;
    std::atomic<std::uint64_t> lastPurge_{0};
    CriticalSection ownerLock_; // one owner lookup at a time
    // Owner entries cached so far: a lookup that missed asks the cache again only when it has grown.
    std::atomic<std::uint64_t> ownerInserts_{0};
    // Changes the owner source told: an owner found before a change is answered but not cached.
    std::atomic<std::uint64_t> ownerChanges_{0};
};

} // namespace nivo
