#pragma once
// Windows Sockets for the capture subsystem (Windows only): a started WinSock 1.1 session and the
// functions that older systems lack, looked up in ws2_32.dll by name.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "base/dynamic_library.h"

namespace nivo {

// Each may be missing; its users fall back as their rules say.
struct NameResolution {
    using GetAddrInfo = int(WSAAPI*)(const char*, const char*, const addrinfo*, addrinfo**);
    using FreeAddrInfo = void(WSAAPI*)(addrinfo*);
    using GetNameInfo = int(WSAAPI*)(const sockaddr*, socklen_t, char*, DWORD, char*, DWORD, int);
    using Ioctl = int(WSAAPI*)(SOCKET, DWORD, void*, DWORD, void*, DWORD, DWORD*, WSAOVERLAPPED*,
                               LPWSAOVERLAPPED_COMPLETION_ROUTINE);
    using EventSelect = int(WSAAPI*)(SOCKET, WSAEVENT, long);
    using AddressToString = INT(WSAAPI*)(LPSOCKADDR, DWORD, LPWSAPROTOCOL_INFOA, LPSTR, LPDWORD);
    using StringToAddress = INT(WSAAPI*)(LPSTR, INT, LPWSAPROTOCOL_INFOA, LPSOCKADDR, LPINT);

    GetAddrInfo getAddrInfo = nullptr;
    FreeAddrInfo freeAddrInfo = nullptr;
    GetNameInfo getNameInfo = nullptr;
    Ioctl ioctl = nullptr;
    EventSelect eventSelect = nullptr;
    AddressToString addressToString = nullptr;
    StringToAddress stringToAddress = nullptr;

    bool hasAddrInfo() const { return getAddrInfo && freeAddrInfo; }
};

class SocketsBinding {
public:
    SocketsBinding() = default;
    ~SocketsBinding() { stop(); }
    SocketsBinding(const SocketsBinding&) = delete;
    SocketsBinding& operator=(const SocketsBinding&) = delete;

    int start();  // 1 when WinSock started; the optional functions are looked up as well
    void stop();  // WSACleanup for the start, and forgets the functions
    bool started() const { return started_; }
    const NameResolution& functions() const { return functions_; }

private:
    DynamicLibrary library_;
    NameResolution functions_;
    bool started_ = false;
};

}  // namespace nivo
