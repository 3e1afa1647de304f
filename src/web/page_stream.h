#pragma once
// PageStream: the messages waiting for one open page. The document fills it while it holds its own
// lock; the connection's writer empties it without any lock of the model or the document, so a slow
// page never holds up the refresh: once its queue is full it is ended and the page must reconnect.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nivo {

class PageStream {
public:
    explicit PageStream(std::size_t capacity) : capacity_(capacity) {}

    // Queues a message; false (and the stream ended) when the queue is full or already ended.
    bool push(std::string message);
    // The next message, waiting up to `timeout`; none when nothing came or the stream ended.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    // The next message without waiting; none when the queue is empty or the stream ended.
    std::optional<std::string> take();
    // Called, outside the stream's lock, after every push and at the end: a writer that waits in an
    // event loop rather than in next() wakes through it.
    void setWaker(std::function<void()> waker);
    // Ends the stream: the writer stops, pushes are refused.
    void end();
    bool ended() const;

private:
    void wake();

    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool ended_ = false;
    std::shared_ptr<const std::function<void()>> waker_;
};

} // namespace nivo
