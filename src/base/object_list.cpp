#include "base/object_list.h"

#include "base/clock.h"

#include <cassert>

namespace nivo {

ObjectListBase::ObjectListBase() : readerSlots_(std::make_unique<ReaderSlot[]>(kReaderSlots))
{
    noReadersEvent_.create(true, true);
    writerGoneEvent_.create(true, true);
}

ObjectListBase::~ObjectListBase() = default;

void ObjectListBase::append(ListNode* node)
{
    ExclusiveLock lock(*this);
    node->next_ = nullptr;
    node->previous_ = last_;
    if (last_)
        last_->next_ = node;
    else
        first_ = node;
    last_ = node;
}

void ObjectListBase::prepend(ListNode* node)
{
    ExclusiveLock lock(*this);
    node->previous_ = nullptr;
    node->next_ = first_;
    if (first_)
        first_->previous_ = node;
    else
        last_ = node;
    first_ = node;
}

int ObjectListBase::remove(ListNode* node)
{
    ExclusiveLock lock(*this);
    ListNode* found = first_;
    while (found && found != node)
        found = found->next_;
    if (!found)
        return 0;
    if (node->previous_)
        node->previous_->next_ = node->next_;
    else
        first_ = node->next_;
    if (node->next_)
        node->next_->previous_ = node->previous_;
    else
        last_ = node->previous_;
    node->next_ = node->previous_ = nullptr;
    return 1;
}

void ObjectListBase::clear()
{
    ExclusiveLock lock(*this);
    while (ListNode* node = first_) {
        first_ = node->next_;
        delete node;
    }
    last_ = nullptr;
}

namespace {

// The shared locks this thread holds, each with its depth of re-entry. A thread holds one or two at a
// time; a read beyond these slots is still correct but not known as re-entry (it would queue behind a
// waiting writer like a new reader).
struct HeldRead {
    const ObjectListBase* list;
    int depth;
};
constexpr int kHeldReads = 8;
thread_local HeldRead heldReads[kHeldReads]; // plain data: no constructor or destructor per thread

// The reader slot of this thread in every list: threads take turns over the slots as they first read.
thread_local int readerSlotOfThread = -1;
std::atomic<unsigned> nextReaderSlot{0};

int readerSlotIndex(int slots)
{
    if (readerSlotOfThread < 0)
        readerSlotOfThread = static_cast<int>(nextReaderSlot.fetch_add(1, std::memory_order_relaxed) %
                                              static_cast<unsigned>(slots));
    return readerSlotOfThread;
}

HeldRead* findHeldRead(const ObjectListBase* list)
{
    for (HeldRead& held : heldReads) {
        if (held.list == list)
            return &held;
    }
    return nullptr;
}

} // namespace

bool ObjectListBase::isWriter() const
{
    // Only the writer itself can find its own id here; every other thread reads another or none.
    const std::thread::id writer = writer_.load(std::memory_order_relaxed);
    return writer != std::thread::id() && writer == std::this_thread::get_id();
}

void ObjectListBase::lockExclusive()
{
    writerLock_.enter(); // re-entrant for the same thread
    if (writerDepth_++ > 0)
        return;
    for (;;) {
        // Announced first: from now on no new reader starts, so the readers inside drain.
        announceWriter(true);
        if (waitForNoReaders(kWriterPreference))
            break;
        // Readers are still inside after the limit: one of them may be waiting for a thread that
        // needs its first read to go on (the user-interface thread ends a capture thread while it
        // reads). Let new readers in for a moment, then queue them again.
        announceWriter(false);
        waitForNoReaders(kReadersTurn);
    }
    writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void ObjectListBase::unlockExclusive()
{
    if (--writerDepth_ == 0) {
        // Its reads were covered by the hold that ends now; they must have ended with it.
        assert(writerReads_ == 0);
        writer_.store(std::thread::id(), std::memory_order_relaxed);
        announceWriter(false);
    }
    writerLock_.leave();
}

void ObjectListBase::lockShared()
{
    if (HeldRead* held = findHeldRead(this)) {
        ++held->depth; // re-entry: never waits, not even for an announced writer
        return;
    }
    if (isWriter()) {
        ++writerReads_;
        return;
    }
    enterAsReader(readerSlots_[readerSlotIndex(kReaderSlots)]);
    if (HeldRead* held = findHeldRead(nullptr))
        *held = HeldRead{this, 1};
}

void ObjectListBase::unlockShared()
{
    if (HeldRead* held = findHeldRead(this)) {
        if (--held->depth > 0)
            return;
        held->list = nullptr;
    } else if (isWriter()) {
        assert(writerReads_ > 0); // a shared lock taken before the exclusive one would deadlock there
        --writerReads_;
        return;
    }
    leaveAsReader(readerSlots_[readerSlotIndex(kReaderSlots)]);
}

void ObjectListBase::enterAsReader(ReaderSlot& slot)
{
    for (;;) {
        // Counted before the writer is looked for, and the writer announces itself before it counts
        // the readers: at least one of the two sees the other.
        slot.readers.fetch_add(1, std::memory_order_seq_cst);
        if (!writerAnnounced_.load(std::memory_order_seq_cst))
            return;
        // A writer waits or writes: step back and queue until it is gone.
        leaveAsReader(slot);
        {
            CriticalSectionLock signal(signalLock_);
            if (!writerAnnounced_.load(std::memory_order_seq_cst))
                continue;
            if (queuedReaders_++ == 0)
                writerGoneEvent_.reset();
        }
        wait(writerGoneEvent_, kInfinite);
        CriticalSectionLock signal(signalLock_);
        --queuedReaders_;
    }
}

void ObjectListBase::leaveAsReader(ReaderSlot& slot)
{
    // Only while a writer is about does the last reader of a slot add up the others, so that only the
    // last reader of all wakes the writer: of two readers leaving at once, the later one sees both out.
    if (slot.readers.fetch_sub(1, std::memory_order_seq_cst) != 1 ||
        !writerAnnounced_.load(std::memory_order_seq_cst) || readerCount() != 0)
        return;
    CriticalSectionLock signal(signalLock_);
    if (writerWaits_)
        noReadersEvent_.set();
}

void ObjectListBase::announceWriter(bool announced)
{
    if (announced) {
        // Readers of the last writer that have not left the queue yet must not find the event still
        // signalled and spin; the first reader of an empty queue resets it itself.
        {
            CriticalSectionLock signal(signalLock_);
            if (queuedReaders_ > 0)
                writerGoneEvent_.reset();
        }
        writerAnnounced_.store(true, std::memory_order_seq_cst);
        return;
    }
    writerAnnounced_.store(false, std::memory_order_seq_cst);
    // A reader queues only after it saw the announcement under this lock, so none is missed here.
    CriticalSectionLock signal(signalLock_);
    if (queuedReaders_ > 0)
        writerGoneEvent_.set();
}

int ObjectListBase::readerCount() const
{
    int readers = 0;
    for (int slot = 0; slot < kReaderSlots; ++slot)
        readers += readerSlots_[slot].readers.load(std::memory_order_seq_cst);
    return readers;
}

bool ObjectListBase::waitForNoReaders(std::uint32_t limit)
{
    std::uint64_t deadline = 0; // read from the clock only once the writer has to wait
    for (;;) {
        {
            // The last reader looks at writerWaits_ under this lock after it counted itself out, so
            // either the count read here is 0 or that reader sets the event.
            CriticalSectionLock signal(signalLock_);
            writerWaits_ = readerCount() != 0;
            if (!writerWaits_)
                return true;
            noReadersEvent_.reset();
        }
        const std::uint64_t now = tickCount64();
        if (deadline == 0)
            deadline = now + limit;
        if (now >= deadline || !wait(noReadersEvent_, static_cast<std::uint32_t>(deadline - now))) {
            CriticalSectionLock signal(signalLock_);
            writerWaits_ = false;
            return false;
        }
    }
}

} // namespace nivo
