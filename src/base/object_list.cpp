#include "base/object_list.h"

#include <cassert>

namespace nivo {

ObjectListBase::ObjectListBase()
{
    noReadersEvent_.create(true, true);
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
    waitForNoReaders();
    writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void ObjectListBase::unlockExclusive()
{
    if (--writerDepth_ == 0) {
        // Its reads were covered by the hold that ends now; they must have ended with it.
        assert(writerReads_ == 0);
        writer_.store(std::thread::id(), std::memory_order_relaxed);
    }
    writerLock_.leave();
}

void ObjectListBase::lockShared()
{
    if (isWriter()) {
        ++writerReads_;
        return;
    }
    CriticalSectionLock count(readerCountLock_);
    if (readerCount_ == 0) {
        // The first reader waits for a writer inside its writer lock to finish.
        writerLock_.enter();
        CriticalSectionLock signal(signalLock_);
        noReaders_ = false;
        writerLock_.leave();
    }
    ++readerCount_;
}

void ObjectListBase::unlockShared()
{
    if (isWriter()) {
        assert(writerReads_ > 0); // a shared lock taken before the exclusive one would deadlock there
        --writerReads_;
        return;
    }
    CriticalSectionLock count(readerCountLock_);
    if (--readerCount_ == 0) {
        CriticalSectionLock signal(signalLock_);
        noReaders_ = true;
        if (waitingWriters_ > 0)
            noReadersEvent_.set();
    }
}

void ObjectListBase::waitForNoReaders()
{
    for (;;) {
        {
            CriticalSectionLock signal(signalLock_);
            if (noReaders_)
                return;
            ++waitingWriters_;
            noReadersEvent_.reset();
        }
        wait(noReadersEvent_, kInfinite);
        CriticalSectionLock signal(signalLock_);
        --waitingWriters_;
    }
}

} // namespace nivo
