#pragma once
// ObjectList: an intrusive doubly linked list of owned objects with its own reader/writer lock.
//
// The lock prefers writers: a writer enters the writer lock, announces itself and waits until no
// reader is left; a reader that is not reading yet and finds a writer announced steps back and waits
// until the writer is gone. So overlapping readers can no longer keep a writer (the sampler) out.
// The preference has a limit: a reader inside may be waiting for another thread that needs its first
// read (the user-interface thread stops a capture while it reads), so a writer that has waited
// kWriterPreference lets new readers in for a moment before it queues them again.
// A thread that already reads may read again (re-entry) even while a writer waits: each thread keeps
// its own count of the reads it holds, and only its first read is counted by the list.
// A reader must never take the exclusive lock of the same list.
// A writer that takes the shared lock inside its exclusive hold reads under that hold: it is not
// counted as a reader, so no other reader can start during the write.
// A reader's first lock and last unlock are one atomic addition each when no writer is about, and a
// re-entry touches only the thread's own count: no system call in the common case. The system event
// is touched only when a writer actually waits. Readers count themselves in one of several slots, each
// on its own cache line, chosen per thread: readers on different cores do not pass one line back and
// forth for every packet, and the writer adds the slots up.
#include "base/sync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace nivo {

class ListNode {
public:
    ListNode() = default;
    virtual ~ListNode() = default;
    ListNode(const ListNode&) = delete;
    ListNode& operator=(const ListNode&) = delete;

private:
    friend class ObjectListBase;
    ListNode* next_ = nullptr;
    ListNode* previous_ = nullptr;
};

class ObjectListBase {
public:
    ObjectListBase();
    ~ObjectListBase(); // the owner empties the list first (clear)
    ObjectListBase(const ObjectListBase&) = delete;
    ObjectListBase& operator=(const ObjectListBase&) = delete;

    void append(ListNode* node);
    void prepend(ListNode* node);
    int remove(ListNode* node); // 1 when found and unlinked; the caller deletes it
    void clear();               // removes and deletes every object, front first
    bool isEmpty() const { return first_ == nullptr; }

    void lockExclusive();
    void unlockExclusive();
    void lockShared();
    void unlockShared();

protected:
    ListNode* firstNode() const { return first_; }
    static ListNode* nextNode(const ListNode* node) { return node->next_; }

private:
    // How long a writer keeps new readers out while readers are still inside, and how long it then
    // lets them in before it queues them again.
    static constexpr std::uint32_t kWriterPreference = 200; // milliseconds
    static constexpr std::uint32_t kReadersTurn = 10;

    // Enough slots that the capture threads of a machine's adapters rarely share one.
    static constexpr int kReaderSlots = 8;
    // Padded rather than aligned: an over-aligned allocation needs _aligned_malloc, which old
    // systems' runtime lacks. Two cache lines apart, no two counters share a line wherever the array
    // starts.
    struct ReaderSlot {
        std::atomic<int> readers{0};
        char padding[128 - sizeof(std::atomic<int>)];
    };

    void enterAsReader(ReaderSlot& slot);
    void leaveAsReader(ReaderSlot& slot);
    int readerCount() const;
    void announceWriter(bool announced);
    bool waitForNoReaders(std::uint32_t limit); // true when none is left
    bool isWriter() const;

    CriticalSection writerLock_;
    CriticalSection signalLock_; // guards the waiting states and their events against lost wake-ups
    Event noReadersEvent_;       // the writer waits on it
    Event writerGoneEvent_;      // queued readers wait on it
    bool writerWaits_ = false;
    int queuedReaders_ = 0;
    // Threads that read (each counts its own re-entries); apart from the list, whose holders need not
    // be aligned to cache lines.
    std::unique_ptr<ReaderSlot[]> readerSlots_;
    std::atomic<bool> writerAnnounced_{false}; // a writer waits or writes: no new reader starts
    std::atomic<std::thread::id> writer_{};    // the thread inside the exclusive hold, if any
    int writerDepth_ = 0;                      // its exclusive re-entries; touched by that thread only
    int writerReads_ = 0;                      // shared locks it took inside its hold
    ListNode* first_ = nullptr;
    ListNode* last_ = nullptr;
};

// Typed view: T derives from ListNode. Callers hold a lock while they walk.
template <typename T> class ObjectList : public ObjectListBase {
public:
    T* first() const { return static_cast<T*>(firstNode()); }
    static T* next(const T* object) { return static_cast<T*>(nextNode(object)); }

    template <typename Visit> void forEach(Visit&& visit) const
    {
        for (T* object = first(); object; object = next(object))
            visit(*object);
    }

    std::size_t count() const
    {
        std::size_t n = 0;
        for (T* object = first(); object; object = next(object))
            ++n;
        return n;
    }
};

class SharedLock {
public:
    explicit SharedLock(ObjectListBase& list) : list_(list) { list_.lockShared(); }
    ~SharedLock() { list_.unlockShared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    ObjectListBase& list_;
};

class ExclusiveLock {
public:
    explicit ExclusiveLock(ObjectListBase& list) : list_(list) { list_.lockExclusive(); }
    ~ExclusiveLock() { list_.unlockExclusive(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    ObjectListBase& list_;
};

} // namespace nivo
