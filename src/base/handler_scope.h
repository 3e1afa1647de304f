#pragma once
// HandlerScope: how deep the user-interface thread is in the program's own window handlers. A message
// handled at depth two or more was dispatched by a loop nested inside another handler (a wait that
// keeps messages flowing, a modal dialog or message box, a menu); that handler is still running and
// may be using whatever the message would tear down.
namespace nivo {

class HandlerScope {
public:
    HandlerScope() { ++depth_; }
    ~HandlerScope() { --depth_; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

    // The handlers of this thread now running, the caller's own included.
    static int depth() { return depth_; }

private:
    static inline thread_local int depth_ = 0;
};

} // namespace nivo
