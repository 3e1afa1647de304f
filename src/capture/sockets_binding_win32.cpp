/*
 * Holds one WinSock session and the table of optional functions found in ws2_32.dll. start begins
 * with stop, so a repeated start still pairs one WSAStartup with one WSACleanup. The result tells
 * of the session alone: a function that was not found is a null pointer, which users test before
 * the call.
 */
#include "capture/sockets_binding.h"

namespace nivo {

int SocketsBinding::start()
{
    stop();
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return 0;
    started_ = true;
    // getaddrinfo and its friends arrived with Windows XP; older systems resolve through the
    // WinSock 1.1 functions.
    if (library_.load("ws2_32.dll")) {
        functions_.getAddrInfo = library_.function<NameResolution::GetAddrInfo>("getaddrinfo");
        functions_.freeAddrInfo = library_.function<NameResolution::FreeAddrInfo>("freeaddrinfo");
        functions_.getNameInfo = library_.function<NameResolution::GetNameInfo>("getnameinfo");
        functions_.ioctl = library_.function<NameResolution::Ioctl>("WSAIoctl");
        functions_.eventSelect = library_.function<NameResolution::EventSelect>("WSAEventSelect");
        functions_.addressToString = library_.function<NameResolution::AddressToString>("WSAAddressToStringA");
        functions_.stringToAddress = library_.function<NameResolution::StringToAddress>("WSAStringToAddressA");
    }
    return 1;
}

void SocketsBinding::stop()
{
    // The pointers lead into the library, so they are forgotten before it is unloaded.
    functions_ = NameResolution{};
    library_.unload();
    if (started_)
        WSACleanup();
    started_ = false;
}

}  // namespace nivo
