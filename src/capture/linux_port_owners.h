#pragma once
// The owner source of `nivo` on Linux: the kernel's events where the program loads, else the /proc
// tables. One object serves both seams the name cache asks, owners and process names, so that a name
// the kernel recorded outlives its process.
#include "capture/kernel_port_owners.h"
#include "capture/linux_capture_platform.h"
#include "capture/service_namer.h"

#include <string>
#include <string_view>

namespace nivo {

enum class OwnerSourceChoice : std::uint8_t { Auto, Kernel, Proc };

// "auto", "kernel" or "proc"; false for anything else.
bool parseOwnerSource(std::string_view text, OwnerSourceChoice& choice);

class LinuxPortOwners final : public PortOwnerTable, public ProcessImageNames {
public:
    // Starts the chosen source and says which one serves in `line` ("owners: kernel events", or
    // "owners: /proc tables, because ..."); false when the kernel source was demanded and cannot run.
    bool start(OwnerSourceChoice choice, std::string& line);
    bool kernelEvents() const { return kernelInUse_; }

    std::int64_t findPortOwner(std::uint32_t port, bool isTcp, IpFamily family) override;
    void setChangeListener(OwnerChangeListener* listener) override { kernel_.setChangeListener(listener); }
    bool imageName(std::uint32_t processId, String& name) override;

private:
    KernelPortOwners kernel_;
    ProcPortOwnerTable proc_;
    ProcProcessImageNames procNames_;
    bool kernelInUse_ = false;
};

} // namespace nivo
