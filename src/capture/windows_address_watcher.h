#pragma once
// AddressWatcher on Windows: a UDP socket asks to be told of every change of the local address list
// (SIO_ADDRESS_LIST_CHANGE), and the worker thread calls back on each notice (Windows only).
#include "base/thread.h"
#include "capture/sockets_binding.h"
#include "model/traffic_model.h"

#include <functional>

namespace nivo {

class WindowsAddressWatcher final : public AddressWatcher {
public:
    static constexpr std::uint32_t kWaitSlice = 1000;
    static constexpr std::uint32_t kStopWait = 2000;
    static constexpr int kThreadResult = 14;

    WindowsAddressWatcher() = default;
    ~WindowsAddressWatcher() override { stop(); }

    int start(std::function<void()> onChange) override; // 1 when the thread runs
    void stop() override;
    bool running() const { return thread_.running(); }

private:
    int watch(Thread& thread);

    SocketsBinding sockets_;
    Thread thread_;
    std::function<void()> onChange_;
};

} // namespace nivo
