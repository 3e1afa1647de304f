/*
 * Passes messages from a producer to one writer through a bounded queue. The writer either blocks
 * in next() or calls take() after its waker runs. Once ended_ is set it is never cleared, and
 * queued messages are discarded.
 */
#include "web/page_stream.h"

namespace nivo {

bool PageStream::push(std::string message)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ended_)
            return false;
        // With a capacity of 2, the third unread message ends the stream and drops the two
        // waiting.
        if (queue_.size() >= capacity_) {
            ended_ = true;
            queue_.clear();
        } else {
            queue_.push_back(std::move(message));
        }
    }
    ready_.notify_all();
    wake();
    // Asks again under the lock, since the stream may have ended through overflow or another
    // thread.
    return !ended();
}

std::optional<std::string> PageStream::next(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait_for(guard, timeout, [this] { return ended_ || !queue_.empty(); });
    if (ended_ || queue_.empty())
        return std::nullopt;
    std::string message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

std::optional<std::string> PageStream::take()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (ended_ || queue_.empty())
        return std::nullopt;
    std::string message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

void PageStream::setWaker(std::function<void()> waker)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A wake() already under way may still call the previous waker after this returns; its shared
    // copy keeps the function object alive.
    waker_ = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
}

void PageStream::wake()
{
    // A copy, so that the waker may take locks of its own that are held around calls of take().
    std::shared_ptr<const std::function<void()>> waker;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waker = waker_;
    }
    if (waker)
        (*waker)();
}

void PageStream::end()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        queue_.clear();
    }
    ready_.notify_all();
    wake();
}

bool PageStream::ended() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ended_;
}

} // namespace nivo
