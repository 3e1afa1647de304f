/*
 * Feeds a table of local port owners from kernel events and answers lookups from it. Starting
 * attaches the BPF program first, then seeds the records from the current socket tables, then runs
 * a thread that drains the ring and sweeps the records about once a second. Events and seeds meet
 * in the same records, guarded by recordsLock_, while ringLock_ covers the draining and the
 * changes it gathers. Where both locks are needed, ringLock_ comes first. Changes go to the
 * listener after both are released. Without NIVO_KERNEL_OWNERS starting fails, and lookups answer
 * kNoTable.
 */
#include "capture/kernel_port_owners.h"

#include "capture/proc_net_table.h"

#include <csignal>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef NIVO_KERNEL_OWNERS
#include "capture/port_owner_event.h"

#include <bpf/libbpf.h>
#include <port_owners.skel.h>

#include <cstdarg>
#include <cstdio>
#endif

namespace nivo {

namespace {

// Milliseconds, like the clock. It also bounds the thread's sleep, so sweeps go on while the ring
// is quiet.
constexpr std::uint64_t kSweepInterval = 1000;

class RunningProcesses final : public ProcessProbe {
public:
    // EPERM: it runs, as another user's.
    bool alive(std::int64_t pid) override { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }
};

} // namespace

#ifdef NIVO_KERNEL_OWNERS

namespace {

// libbpf's last complaint, for the reason of a failed load; nothing is printed.
thread_local std::string lastLibbpfMessage;

// Each message replaces the one before, so the last complaint stays. A text over 511 characters is
// cut by vsnprintf, which still terminates it, so assigning from the buffer is sound even when the
// returned length is larger.
int keepLibbpfMessage(libbpf_print_level level, const char* format, va_list args)
{
    if (level == LIBBPF_DEBUG)
        return 0;
    char text[512];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    if (length > 0) {
        lastLibbpfMessage.assign(text);
        while (!lastLibbpfMessage.empty() && lastLibbpfMessage.back() == '\n')
            lastLibbpfMessage.pop_back();
    }
    return 0;
}

// Takes an errno value of either sign, because libbpf returns negative codes while errno is
// positive: -EPERM and EPERM give the same text. The libbpf message is per thread, so this must
// run on the thread that made the failed call.
std::string loadFailure(const char* step, int error)
{
    error = error < 0 ? -error : error;
    if (error == EPERM || error == EACCES)
        return std::string("no right to ") + step + " BPF programs (root, or CAP_BPF and CAP_PERFMON)";
    std::string reason =
        std::string("the kernel refused to ") + step + " the BPF program (" + std::strerror(error) + ")";
    if (!lastLibbpfMessage.empty())
        reason += ": " + lastLibbpfMessage;
    return reason;
}

} // namespace

struct KernelPortOwners::Program {
    // The ring reads a map whose descriptor belongs to the skeleton, so it goes first. Both calls
    // accept null, which lets a start that failed halfway simply drop the object.
    ~Program()
    {
        ring_buffer__free(ring);
        port_owners_bpf__destroy(skeleton);
    }
    port_owners_bpf* skeleton = nullptr;
    ring_buffer* ring = nullptr;
};

bool KernelPortOwners::start(std::string& reason)
{
    struct stat netns {};
    if (stat("/proc/self/ns/net", &netns) != 0) {
        reason = "the network namespace is unknown (/proc/self/ns/net)";
        return false;
    }
    if (access("/sys/kernel/btf/vmlinux", R_OK) != 0) {
        reason = "the kernel has no BTF (/sys/kernel/btf/vmlinux)";
        return false;
    }
    libbpf_set_print(keepLibbpfMessage);
    lastLibbpfMessage.clear();
    auto program = std::make_unique<Program>();
    program->skeleton = port_owners_bpf__open();
    if (!program->skeleton) {
        reason = loadFailure("open", errno);
        return false;
    }
    // Read-only data of a BPF program can be set only between open and load. The inode number of
    // the namespace file identifies the namespace.
    program->skeleton->rodata->watched_netns = static_cast<__u32>(netns.st_ino);
    if (const int error = port_owners_bpf__load(program->skeleton); error != 0) {
        reason = loadFailure("load", error);
        return false;
    }
    if (const int error = port_owners_bpf__attach(program->skeleton); error != 0) {
        reason = loadFailure("attach", error);
        return false;
    }
    program->ring = ring_buffer__new(bpf_map__fd(program->skeleton->maps.events), &KernelPortOwners::onEvent,
                                     this, nullptr);
    if (!program->ring) {
        reason = loadFailure("read events of", errno);
        return false;
    }
    program_ = std::move(program);
    // After the attach: a socket made since has its event in the ring, which the thread applies later.
    std::vector<OwnerChange> changes;
    for (const OwnerEvent& event : currentOwners(procSocketSource(), procImageName))
        records_.apply(event, clock_.now(), changes);
    stopping_ = false;
    if (!wake_.create(true, false)) {
        reason = std::string("cannot make an event: ") + std::strerror(errno);
        program_.reset();
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// Drains the ring on the calling thread, which is either the event thread or one whose lookup
// missed, so the listener can be told from both. The swap takes the changes out under ringLock_;
// telling happens after its release, so a listener may look up ports or names without blocking on
// this thread's own locks.
void KernelPortOwners::takeEvents()
{
    std::vector<OwnerChange> changes;
    {
        const std::lock_guard<std::mutex> ring(ringLock_);
        ring_buffer__consume(program_->ring);
        changes.swap(pending_);
    }
    listener_.tell(changes);
}

// Called by ring_buffer__consume with ringLock_ held, which is what protects pending_. It returns
// 0 even for a record that is too short, since a negative result would end the draining early.
int KernelPortOwners::onEvent(void* self, void* data, std::size_t size)
{
    if (size < sizeof(port_owner_event))
        return 0;
    auto* owners = static_cast<KernelPortOwners*>(self);
    const auto* raw = static_cast<const port_owner_event*>(data);
    OwnerEvent event;
    event.kind = raw->kind == PORT_OWNER_CLOSED ? OwnerEvent::Kind::Closed : OwnerEvent::Kind::Owns;
    event.port = raw->port;
    event.isTcp = raw->protocol == 6;
    event.family = raw->family == 6 ? IpFamily::V6 : IpFamily::V4;
    event.socket = raw->sock;
    event.pid = raw->pid;
    // The name may fill its array without a terminating zero, hence the bounded length.
    event.name.assign(raw->name, strnlen(raw->name, sizeof raw->name));
    const std::lock_guard<std::mutex> records(owners->recordsLock_);
    owners->records_.apply(event, owners->clock_.now(), owners->pending_);
    return 0;
}

void KernelPortOwners::run()
{
    const int ringFd = ring_buffer__epoll_fd(program_->ring);
    std::uint64_t lastSweep = clock_.now();
    while (!stopping_.load()) {
        // Asleep until the first event after a quiet time, the next sweep or the stop.
        const std::uint64_t sinceSweep = clock_.now() - lastSweep;
        // With 300 ms gone since the last sweep the wait lasts at most 700 ms; with 1000 or more
        // it does not sleep.
        wait(wake_,
             static_cast<std::uint32_t>(sinceSweep >= kSweepInterval ? 0 : kSweepInterval - sinceSweep),
             ringFd);
        takeEvents();
        if (clock_.now() - lastSweep >= kSweepInterval) {
            lastSweep = clock_.now();
            sweep();
        }
    }
}

#else

// Empty, but complete, so that the unique_ptr member can be destroyed. It is not created in this
// build, so program_ stays null.
struct KernelPortOwners::Program {};

bool KernelPortOwners::start(std::string& reason)
{
    reason = NIVO_KERNEL_OWNERS_MISSING;
    return false;
}

void KernelPortOwners::takeEvents() {}
int KernelPortOwners::onEvent(void*, void*, std::size_t)
{
    return 0;
}
void KernelPortOwners::run() {}

#endif

std::vector<OwnerEvent> currentOwners(ProcSocketSource& source,
                                      const std::function<std::string(std::int64_t)>& nameOf)
{
    SocketHolders holders;
    // The holders are collected before the tables are read, so a socket opened in between has a
    // row but no holder and is left out.
    collectHolders(source, holders);
    std::vector<OwnerEvent> events;
    std::unordered_map<std::int64_t, std::string> names;
    for (const bool isTcp : {true, false}) {
        PortSockets sockets;
        source.readSockets(isTcp, sockets);
        for (const IpFamily family : {IpFamily::V4, IpFamily::V6}) {
            for (const auto& [port, inode] : family == IpFamily::V6 ? sockets.ipv6 : sockets.ipv4) {
                const auto holder = holders.find(inode);
                if (inode == 0 || holder == holders.end())
                    continue;
                OwnerEvent event;
                event.port = port;
                event.isTcp = isTcp;
                event.family = family;
                event.pid = holder->second;
                // One process often holds many sockets; its name is asked for once and an empty
                // answer is kept too.
                auto [name, unnamed] = names.try_emplace(event.pid);
                if (unnamed)
                    name->second = nameOf(event.pid);
                event.name = name->second;
                events.push_back(std::move(event));
            }
        }
    }
    return events;
}

KernelPortOwners::KernelPortOwners(Clock& clock) : clock_(clock) {}

KernelPortOwners::~KernelPortOwners()
{
    stop();
}

// The flag is set before the wake-up so that the woken thread sees it. The join must precede the
// reset, because the thread uses the ring until it ends. A second call finds no thread to join and
// does no harm, as when the destructor follows an explicit stop.
void KernelPortOwners::stop()
{
    stopping_ = true;
    wake_.set();
    if (thread_.joinable())
        thread_.join();
    program_.reset();
}

void KernelPortOwners::sweep()
{
    RunningProcesses processes;
    std::vector<OwnerChange> changes;
    {
        const std::lock_guard<std::mutex> records(recordsLock_);
        records_.sweep(clock_.now(), processes, changes);
    }
    listener_.tell(changes);
}

void KernelPortOwners::setChangeListener(OwnerChangeListener* listener)
{
    listener_.set(listener);
}

std::int64_t KernelPortOwners::findPortOwner(std::uint32_t port, bool isTcp, IpFamily family)
{
    if (!program_)
        return kNoTable;
    {
        const std::lock_guard<std::mutex> records(recordsLock_);
        const std::int64_t owner = records_.findPortOwner(port, isTcp, family);
        if (owner != kNoRow)
            return owner;
    }
    // The capture may be ahead of the thread: the port's event can still be in the ring.
    const std::uint64_t now = clock_.now();
    std::uint64_t due = missTakeDue_.load(std::memory_order_relaxed);
    // The exchange lets one of several threads missing together do the draining; the others answer
    // kNoRow. After a take at 500, misses are turned away until 501.
    if (now < due || !missTakeDue_.compare_exchange_strong(due, now + kMissTakeInterval))
        return kNoRow;
    // recordsLock_ must be free here, since onEvent locks it for each event; that is why the first
    // search has its own scope.
    takeEvents();
    const std::lock_guard<std::mutex> records(recordsLock_);
    return records_.findPortOwner(port, isTcp, family);
}

bool KernelPortOwners::nameOf(std::int64_t pid, std::string& name)
{
    const std::lock_guard<std::mutex> records(recordsLock_);
    return records_.nameOf(pid, name);
}

} // namespace nivo
