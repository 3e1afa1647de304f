#include "capture/linux_port_owners.h"

namespace nivo {

bool parseOwnerSource(std::string_view text, OwnerSourceChoice& choice)
{
    if (text == "auto")
        choice = OwnerSourceChoice::Auto;
    else if (text == "kernel")
        choice = OwnerSourceChoice::Kernel;
    else if (text == "proc")
        choice = OwnerSourceChoice::Proc;
    else
        return false;
    return true;
}

bool LinuxPortOwners::start(OwnerSourceChoice choice, std::string& line)
{
    if (choice == OwnerSourceChoice::Proc) {
        line = "owners: /proc tables, because --owner-source proc asks for them";
        return true;
    }
    std::string reason;
    kernelInUse_ = kernel_.start(reason);
    if (kernelInUse_) {
        line = "owners: kernel events";
        return true;
    }
    if (choice == OwnerSourceChoice::Kernel) {
        line = "owners: no kernel events, because " + reason;
        return false;
    }
    line = "owners: /proc tables, because " + reason;
    return true;
}

std::int64_t LinuxPortOwners::findPortOwner(std::uint32_t port, bool isTcp, IpFamily family)
{
    return kernelInUse_ ? kernel_.findPortOwner(port, isTcp, family)
                        : proc_.findPortOwner(port, isTcp, family);
}

bool LinuxPortOwners::imageName(std::uint32_t processId, String& name)
{
    std::string recorded;
    if (kernelInUse_ && kernel_.nameOf(processId, recorded)) {
        name = recorded.c_str();
        return true;
    }
    return procNames_.imageName(processId, name);
}

} // namespace nivo
