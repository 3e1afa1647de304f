#pragma once
// ObjectList: an intrusive doubly linked list of owned objects with its own reader/writer lock.
//
// The lock: a writer enters the writer lock and waits until no reader is left; the first reader of a
// group passes through the writer lock for a moment, so no new group starts while a writer holds it.
// A thread that already reads may read again (re-entry) even while a writer waits, because only the
// first reader passes the writer lock. A reader must never take the exclusive lock of the same list.
// A writer that takes the shared lock inside its exclusive hold reads under that hold: it is not
// counted as a reader, so no other reader can start during the write.
// The "no readers" signal is kept in memory and only touches a system event when a writer actually
// waits, so a reader's lock and unlock make no system call in the common case.
#include "base/sync.h"

#include <atomic>
#include <cstddef>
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
    void waitForNoReaders();
    bool isWriter() const;

    CriticalSection writerLock_;
    CriticalSection readerCountLock_;
    CriticalSection signalLock_; // guards the no-readers state and the waiting writer count
    Event noReadersEvent_;       // used only while a writer waits
    bool noReaders_ = true;
    int waitingWriters_ = 0;
    int readerCount_ = 0;
    std::atomic<std::thread::id> writer_{}; // the thread inside the exclusive hold, if any
    int writerDepth_ = 0;                   // its exclusive re-entries; touched by that thread only
    int writerReads_ = 0;                   // shared locks it took inside its hold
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
