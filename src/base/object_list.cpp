#include "base/object_list.h"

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

void ObjectListBase::lockExclusive()
{
    writerLock_.enter(); // re-entrant for the same thread
    waitForNoReaders();
}

void ObjectListBase::unlockExclusive()
{
    writerLock_.leave();
}

void ObjectListBase::lockShared()
{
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
