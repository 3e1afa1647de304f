/*
 * Finds a display name for a port by trying sources from cheapest to dearest: the built-in table,
 * the cache of process and port-file names, the process owning the port, then a table of extra
 * names. A process name found is cached until its owner changes or it stays unused too long. One
 * lock lets a single thread at a time ask for owners, and is taken before the cache's own lock
 * where both are needed. Two counters tell a thread whether the cache grew or an owner changed
 * while it was working. The port files are loaded by initialise, before capture threads look
 * anything up.
 */
#include "capture/service_namer.h"

#include "base/file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace nivo {

namespace {

struct PortName {
    std::uint32_t port;
    const char* name;
};

// Sorted by port.
constexpr PortName kBuiltin[] = {
    {20, "FTP"},
    {21, "FTP"},
    {22, "SSH"},
    {23, "Telnet"},
    {25, "SMTP"},
    {53, "DNS"},
    {67, "DHCP"},
    {68, "DHCP"},
    {80, "HTTP"},
    {110, "POP3"},
    {123, "NTP"},
    {135, "Epmap"},
    {137, "Shared Network Folder"},
    {138, "Shared Network Folder"},
    {139, "Shared Network Folder"},
    {161, "SNMP"},
    {443, "HTTPS"},
    {445, "Shared Network Folder"},
    {520, "Rip"},
    {554, "Rtsp"},
    {901, "SWAT"},
    {1025, "Remote Procedure Call (RPC)"},
    {1214, "eMule"},
    {1352, "Lotus Notes"},
    {1900, "UPnP"},
    {2049, "MSVCMON"},
    {2050, "MSVCMON"},
    {3260, "iSCSI"},
    {3306, "MySql"},
    {3389, "Terminal Services"},
    {4662, "eMule"},
    {5002, "Netchat"},
    {5003, "Netchat"},
    {5190, "AIM"},
    {5800, "VNC"},
    {5900, "VNC"},
    {8080, "HTTP Proxy"},
    {9000, "Network Printer"},
    {9001, "Network Printer"},
    {9002, "Network Printer"},
    {9003, "Network Printer"},
    {56415, "Draytek Router"},
    {58084, "Yosemite Backup"},
    {58085, "Yosemite Backup"},
    {58594, "Yosemite Backup"},
    {58595, "Yosemite Backup"},
};

// Sorted by port as well, since findPort searches it by halves. Port 3389 is also in kBuiltin, so
// the name here shows only in lookups that leave out kBuiltinPorts.
constexpr PortName kExtra[] = {
    {402, "Genie Protocol"},
    {500, "Isakmp"},
    {631, "Printing"},
    {676, "VPPS Via"},
    {712, "Topology Broadcast based on Reverse-Path Forwarding"},
    {1027, "Message Queuing Service"},
    {1801, "Message Queuing Service"},
    {2103, "Message Queuing Service"},
    {2105, "Message Queuing Service"},
    {2107, "Message Queuing Service"},
    {2222, "Office X"},
    {2301, "Compaq"},
    {3389, "Microsoft Remote Display Protocol"},
};

// Compared without regard to case, because formProcessName has already capitalised the first
// letter: "Iexplore" still matches "iexplore".
constexpr struct {
    const char* formed;
    const char* becomes;
} kAliases[] = {
    {"iexplore", "Internet Explorer"},
    {"emule", "eMule"},
    {"utorrent", "uTorrent"},
    {"msnmsgr", "Windows Live Messenger"},
    {"mstsc", "Microsoft Remote Display Protocol"},
};

template <std::size_t N> const char* findPort(const PortName (&table)[N], std::uint32_t port)
{
    const auto* found =
        std::lower_bound(std::begin(table), std::end(table), port,
                         [](const PortName& entry, std::uint32_t wanted) { return entry.port < wanted; });
    // lower_bound gives the first entry not below the port, which may be a different one: 24 lands
    // on 25 and must give nullptr, and 60000 lands on the end.
    return found != std::end(table) && found->port == port ? found->name : nullptr;
}

// Splits on runs of spaces (tabs are part of a token).
std::vector<std::string_view> spaceTokens(std::string_view text)
{
    // The tokens are views into the text, so they hold only while the caller keeps it unchanged.
    std::vector<std::string_view> tokens;
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && text[position] == ' ')
            ++position;
        const std::size_t start = position;
        while (position < text.size() && text[position] != ' ')
            ++position;
        if (position > start)
            tokens.push_back(text.substr(start, position - start));
    }
    return tokens;
}

// An unsigned decimal port: reading stops at the first non-digit; no digit, or a value no port can
// have, fails.
bool parsePort(std::string_view text, std::uint32_t& port)
{
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
        // Checked after each digit, so the value cannot overflow however many digits follow.
        // "6000-6063" reads as 6000, while "65536" fails at its last digit.
        if (value > 65535)
            return false;
        ++digits;
    }
    if (digits == 0)
        return false;
    port = value;
    return true;
}

// Calls `handle` with every usable line: lines end at LF, CR bytes are dropped, a NUL byte ends the
// line's text, and overlong lines are skipped whole.
template <typename Handle> void forEachLine(std::string_view contents, Handle&& handle)
{
    String line;
    while (String::readLine(contents, line)) {
        // The length is judged before the cut at a NUL, so a long line with an early NUL is
        // skipped too.
        if (line.length() > ServiceNamer::kMaxLineLength)
            continue;
        const std::size_t nul = line.view().find('\0');
        if (nul != std::string_view::npos)
            line.truncate(nul);
        handle(line);
    }
}

bool isIdle(std::uint64_t lastUse, std::uint64_t now)
{
    // The first test guards the unsigned subtraction, which would wrap to a huge age if the entry
    // was marked later than now. An age of exactly 120000 is not yet idle; 120001 is.
    return now > lastUse && now - lastUse > ServiceNamer::kIdleLimit;
}

// Hits on several threads may end in any order: the latest time stays.
void markUsed(std::atomic<std::uint64_t>& lastUse, std::uint64_t now)
{
    // A failed exchange reloads seen, so the loop ends once the stored time has reached now: with
    // 500 stored, a hit at 400 writes nothing. Relaxed order is enough, as no other data is
    // published through the time.
    std::uint64_t seen = lastUse.load(std::memory_order_relaxed);
    while (seen < now && !lastUse.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

} // namespace

void FoundName::copy(std::string_view name)
{
    // Up to 64 bytes fit, without a terminator. The view points into this object's own storage, so
    // another copy into it invalidates what an earlier view showed.
    if (name.size() <= sizeof short_) {
        std::memcpy(short_, name.data(), name.size());
        view_ = std::string_view(short_, name.size());
        return;
    }
    long_.assign(name);
    view_ = long_;
}

ServiceNamer::ServiceNamer(Clock& clock, PortOwnerTable* owners, ProcessImageNames* processNames)
    : clock_(clock), owners_(owners), processNames_(processNames)
{
    // From here on ownerChanged may be called from the owner source's thread.
    if (owners_)
        owners_->setChangeListener(this);
}

const char* ServiceNamer::builtinPortName(std::uint32_t port)
{
    return findPort(kBuiltin, port);
}

const char* ServiceNamer::extraPortName(std::uint32_t port)
{
    return findPort(kExtra, port);
}

void ServiceNamer::initialise(std::uint32_t sources)
{
    // Starts from an empty cache, so initialising again does not add the file entries twice.
    clear();
    CriticalSectionLock owner(ownerLock_);
    if (processNames_) {
        processNames_->open();
        processNamesOpen_ = true;
    }
    if (!(sources & kPortFiles))
        return;
    std::string contents;
    // This file is loaded first, so its name wins where both files name the same port and
    // protocol. A file that cannot be read is passed over.
    if (readWholeFile(kPortNumbersFile, contents))
        loadPortNumbers(contents);
    if (readWholeFile(kServiceNamesFile, contents))
        loadServiceNames(contents);
}

void ServiceNamer::clear()
{
    CriticalSectionLock owner(ownerLock_);
    {
        // The indexes hold bare pointers to the cache's entries, so they are emptied under the
        // same lock as the cache.
        ExclusiveLock lock(cache_);
        processIndex_.clear();
        fileIndex_.clear();
        cache_.clear();
    }
    lastPurge_ = 0;
    if (processNamesOpen_) {
        processNames_->close();
        processNamesOpen_ = false;
    }
}

void ServiceNamer::appendFileEntry(std::string_view name, std::uint32_t port, bool isTcp)
{
    auto* entry = new (std::nothrow) Entry;
    if (!entry)
        return;
    entry->kind = kPortFiles;
    entry->port = port;
    entry->isTcp = isTcp;
    entry->name.assign(name);
    ExclusiveLock lock(cache_);
    // Appended behind the process entries to keep the cache's order. A later duplicate stays in
    // the list, though the index does not lead to it.
    cache_.append(entry);
    fileIndex_.try_emplace(key(port, isTcp), entry); // the first file entry of a port wins
}

void ServiceNamer::loadPortNumbers(std::string_view contents)
{
    forEachLine(contents, [this](String& line) {
        const std::size_t comment = line.find('#');
        if (comment != String::npos)
            line.truncate(comment);
        bool isTcp = true;
        std::size_t protocol = line.findNoCase("/tcp");
        if (protocol == String::npos) {
            isTcp = false;
            protocol = line.findNoCase("/udp");
        }
        if (protocol == String::npos)
            return;
        // Cutting at the slash leaves the port as the end of the text: "http 80/tcp # web" becomes
        // "http 80", giving the name "http" and port 80.
        line.truncate(protocol);
        const auto tokens = spaceTokens(line.view());
        std::uint32_t port = 0;
        if (tokens.size() >= 2 && parsePort(tokens[1], port))
            appendFileEntry(tokens[0], port, isTcp);
    });
}

void ServiceNamer::loadServiceNames(std::string_view contents)
{
    forEachLine(contents, [this](String& line) {
        if (line.at(0) == ' ')
            return;
        // The fields are name, port and protocol: "http 80 tcp World Wide Web" gives "http" for
        // TCP port 80, and the rest is ignored.
        const auto tokens = spaceTokens(line.view());
        if (tokens.size() < 3)
            return;
        const String protocol(tokens[2]);
        bool isTcp = false;
        if (protocol.equalsNoCase("tcp"))
            isTcp = true;
        else if (!protocol.equalsNoCase("udp"))
            return;
        std::uint32_t port = 0;
        if (parsePort(tokens[1], port))
            appendFileEntry(tokens[0], port, isTcp);
    });
}

ServiceNamer::~ServiceNamer()
{
    // The listener is withdrawn while the lock, cache and index that ownerChanged uses still
    // exist.
    if (owners_)
        owners_->setChangeListener(nullptr);
    clear();
}

void ServiceNamer::ownerChanged(std::uint32_t port, bool isTcp, IpFamily family)
{
    ExclusiveLock lock(cache_);
    // Counted under the lock nameOwner inserts under, so the two cannot miss each other: an entry
    // inserted earlier is forgotten below, and a later insertion sees the new count and is given
    // up. The count covers every port, so a change on one port can also keep another's answer out
    // of the cache.
    ownerChanges_.fetch_add(1, std::memory_order_acq_rel);
    forget(key(port, isTcp, family));
    if (family == IpFamily::V6)
        forget(key(port, isTcp, IpFamily::V4));
}

void ServiceNamer::forget(std::uint64_t entryKey)
{
    const auto found = processIndex_.find(entryKey);
    if (found == processIndex_.end())
        return;
    // Taken out of both the index and the list before it is deleted, so neither keeps a dangling
    // pointer. File entries are not in this index and stay.
    Entry* entry = found->second;
    processIndex_.erase(found);
    cache_.remove(entry);
    delete entry;
}

std::size_t ServiceNamer::cacheSize()
{
    SharedLock lock(cache_);
    return cache_.count();
}

void ServiceNamer::purgeIfDue(std::uint64_t now)
{
    std::uint64_t last = lastPurge_.load(std::memory_order_relaxed);
    // The first test keeps the unsigned difference from wrapping. With a last purge at 100000, one
    // is due at 160001 but not at 160000.
    if (now <= last || now - last <= kPurgeInterval)
        return;
    // Of the threads that find a purge due, one makes it.
    if (lastPurge_.compare_exchange_strong(last, now, std::memory_order_relaxed))
        purgeIdle();
}

void ServiceNamer::purgeIdle()
{
    ExclusiveLock lock(cache_);
    // Read inside the lock: every hit before it has marked its entry with a time no later than this.
    const std::uint64_t now = clock_.now();
    Entry* entry = cache_.first();
    while (entry) {
        // Fetched first, because forget may delete the entry.
        Entry* following = cache_.next(entry);
        if (entry->kind == kOwnerProcess && isIdle(entry->lastUse.load(std::memory_order_relaxed), now))
            forget(key(entry->port, entry->isTcp, entry->family));
        entry = following;
    }
}

std::string_view ServiceNamer::lookup(std::uint32_t port, bool isTcp, std::uint32_t sources, FoundName& found,
                                      IpFamily family)
{
    // Drops the answer of an earlier lookup, so a reused FoundName comes back empty when nothing
    // matches.
    found.refer("");
    if (sources & kBuiltinPorts) {
        if (const char* name = builtinPortName(port)) {
            found.refer(name);
            return found.view();
        }
    }
    const std::uint64_t now = clock_.now();
    purgeIfDue(now);
    // Read before the cache is asked: an entry added after a miss then shows as a changed count.
    // Read later, it could go unnoticed and the port would get a second process entry.
    const std::uint64_t inserts = ownerInserts_.load(std::memory_order_acquire);
    if ((sources & (kPortFiles | kOwnerProcess)) && answerCached(port, isTcp, sources, family, now, found))
        return found.view();
    if ((sources & kOwnerProcess) && answerOwner(port, isTcp, sources, family, now, inserts, found))
        return found.view();
    // Reached when no earlier source gave a name, including when the owner is unknown: port 500
    // then becomes "Isakmp".
    if (sources & kExtraPorts) {
        if (const char* name = extraPortName(port))
            found.refer(name);
    }
    return found.view();
}

bool ServiceNamer::answerCached(std::uint32_t port, bool isTcp, std::uint32_t sources, IpFamily family,
                                std::uint64_t now, FoundName& found)
{
    // Every process entry lies before every file entry, so the first match from the front is the
    // process entry of the port if there is one, else its first file entry.
    if (sources & kOwnerProcess) {
        SharedLock lock(cache_);
        const auto entry = processIndex_.find(key(port, isTcp, family));
        if (entry != processIndex_.end()) {
            markUsed(entry->second->lastUse, now);
            // Copied while the shared lock is held, since a purge or an owner change may delete
            // the entry once it is released.
            found.copy(entry->second->name.view());
            return true;
        }
    }
    if (sources & kPortFiles) {
        // File entries change only in initialise and clear, while no capture runs: read without a lock.
        const auto entry = fileIndex_.find(key(port, isTcp));
        if (entry != fileIndex_.end()) {
            found.refer(entry->second->name.view());
            return true;
        }
    }
    return false;
}

bool ServiceNamer::answerOwner(std::uint32_t port, bool isTcp, std::uint32_t sources, IpFamily family,
                               std::uint64_t now, std::uint64_t inserts, FoundName& found)
{
    CriticalSectionLock owner(ownerLock_);
    // Another thread may have cached the owner of this port since this one asked.
    if (ownerInserts_.load(std::memory_order_acquire) != inserts &&
        answerCached(port, isTcp, sources, family, now, found))
        return true;
    return nameOwner(port, isTcp, family, now, found);
}

bool ServiceNamer::nameOwner(std::uint32_t port, bool isTcp, IpFamily family, std::uint64_t now,
                             FoundName& found)
{
    // Read before the owner is asked, so that a change during the process lookup shows up in the
    // comparison before insertion.
    const std::uint64_t changes = ownerChanges_.load(std::memory_order_acquire);
    const std::int64_t owner = findPortOwner(port, isTcp, family);
    // Both kNoRow and kNoTable are negative. A failure here or below caches nothing, so the next
    // lookup that gets this far asks again.
    if (owner < 0 || !processNames_)
        return false;
    String image;
    if (!processNames_->imageName(static_cast<std::uint32_t>(owner), image) || image.empty())
        return false;
    String name = formProcessName(image);
    if (name.empty())
        return false; // never cached: the next packet asks again
    auto* entry = new (std::nothrow) Entry;
    if (!entry)
        return false;
    found.copy(name.view()); // before the entry is shared: from then on a purge may take it
    entry->kind = kOwnerProcess;
    entry->port = port;
    entry->isTcp = isTcp;
    entry->family = family;
    entry->name = std::move(name);
    entry->lastUse = now;
    ExclusiveLock lock(cache_);
    if (ownerChanges_.load(std::memory_order_acquire) != changes) {
        delete entry; // the owner may have changed since it was asked
        return true;
    }
    // Put at the front, ahead of the file entries. The recheck in answerOwner and the held
    // ownerLock_ keep this to one process entry per key.
    cache_.prepend(entry);
    processIndex_[key(port, isTcp, family)] = entry;
    // Raised after the index is filled and while the lock is held, so a thread that sees the new
    // count also finds the entry.
    ownerInserts_.fetch_add(1, std::memory_order_release);
    return true;
}

String ServiceNamer::formProcessName(const String& imageName)
{
    String name = imageName;
    // The search goes on from where the last match was cut out, so "a.exe.exe" becomes "a".
    for (std::size_t found = name.findNoCase(".exe"); found != String::npos;
         found = name.findNoCase(".exe", found))
        name.erase(found, 4);
    const char first = name.at(0);
    if (first >= 'a' && first <= 'z') {
        char upper[2] = {static_cast<char>(first - 'a' + 'A'), '\0'};
        name.erase(0, 1);
        name.insert(0, upper);
    }
    for (const auto& alias : kAliases) {
        // No replacement equals the formed name of a later row, so at most one alias takes effect.
        // "iexplore.exe" goes through "iexplore" and "Iexplore" to "Internet Explorer".
        if (name.equalsNoCase(alias.formed))
            name = alias.becomes;
    }
    // An empty name makes nameOwner report no answer, which leaves lookup free to try the extra
    // table.
    if (name.equalsNoCase("svchost") || name.equalsNoCase("[System Process]"))
        return {};
    return name;
}

std::int64_t ServiceNamer::findPortOwner(std::uint32_t port, bool isTcp, IpFamily family)
{
    // Without an owner source the result is negative like a missing row, so callers need no
    // separate test for null.
    return owners_ ? owners_->findPortOwner(port, isTcp, family) : PortOwnerTable::kNoTable;
}

} // namespace nivo
