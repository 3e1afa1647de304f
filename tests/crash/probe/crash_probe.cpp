// Crashes on purpose with the program-wide crash reporter in place, and plays the user of the problem
// report dialog from a second thread: finds the dialog by its title, reports what it shows on standard
// output, types into it and presses "Send Problem Report" or "Don't Send".
//
//   crash_probe <send|dont-send> <report host:port> [milliseconds to wait before answering]
//
// The upload goes through a small socket poster of its own, in the multipart layout of the program's
// HTTP client, to the test's server on 127.0.0.1.
#include "crash/crash_reporter.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <commctrl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using nivo::String;

constexpr const char* kDelimiter = "-------------------------------1234567890123";
constexpr const char* kContentType = "multipart/form-data; boundary=-----------------------------1234567890123";

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A plain HTTP/1.0 POST of the multipart form over a socket.
class SocketPoster : public nivo::FormPoster {
public:
    int addFormField(const char* name, const char* value) override
    {
        body_ += std::string(kDelimiter) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                 "\r\n";
        return 1;
    }
    int addFormFile(const char* name, const char* path) override
    {
        std::string contents;
        if (!readFile(path, contents))
            return 0;
        const char* slash = std::strrchr(path, '\\');
        body_ += std::string(kDelimiter) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                 (slash ? slash + 1 : path) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + contents + "\r\n";
        return 1;
    }
    int postForm(const char* host, const char* path, std::uint16_t port, String& reply) override
    {
        body_ += std::string(kDelimiter) + "--\r\n";
        char header[512];
        std::snprintf(header, sizeof header,
                      "POST %s HTTP/1.0\r\nHost: %s\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n", path, host,
                      kContentType, static_cast<unsigned>(body_.size()));
        const std::string request = header + body_;
        return send(host, port, request, reply) ? 1 : 0;
    }

private:
    static bool readFile(const char* path, std::string& contents)
    {
        const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        char block[4096];
        DWORD got = 0;
        while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
            contents.append(block, got);
        CloseHandle(file);
        return true;
    }

    static bool send(const char* host, std::uint16_t port, const std::string& request, String& reply)
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return false;
        bool ok = false;
        const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (connection != INVALID_SOCKET && inet_pton(AF_INET, host, &address.sin_addr) == 1 &&
            connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::size_t sent = 0;
            while (sent < request.size()) {
                const int n = ::send(connection, request.data() + sent, static_cast<int>(request.size() - sent), 0);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            char block[1024];
            int n = 0;
            while ((n = recv(connection, block, sizeof block, 0)) > 0)
                reply.append(block, static_cast<std::size_t>(n));
            ok = sent == request.size();
        }
        if (connection != INVALID_SOCKET)
            closesocket(connection);
        WSACleanup();
        return ok;
    }

    std::string body_;
};

std::string windowText(HWND window)
{
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    char narrow[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

BOOL CALLBACK reportChild(HWND child, LPARAM)
{
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    say("CHILD class=%s id=%d visible=%d text=%s", className, GetDlgCtrlID(child), IsWindowVisible(child) ? 1 : 0,
        windowText(child).c_str());
    return TRUE;
}

// Plays the user: waits for the dialog, describes it, answers it.
void answerDialog(const std::string& title, bool send, int pause)
{
    HWND dialog = nullptr;
    for (int i = 0; i < 1200 && !dialog; ++i) {
        dialog = FindWindowA("#32770", title.c_str());
        if (!dialog)
            Sleep(100);
    }
    if (!dialog) {
        say("DIALOG not found");
        return;
    }
    Sleep(300);  // let the dialog finish its set-up
    RECT frame{};
    GetWindowRect(dialog, &frame);
    say("DIALOG found title=%s size=%ldx%ld", windowText(dialog).c_str(), frame.right - frame.left,
        frame.bottom - frame.top);
    EnumChildWindows(dialog, reportChild, 0);
    if (send) {
        SetDlgItemTextA(dialog, 1004, "点击展开后崩溃");
        SetDlgItemTextA(dialog, 1005, "tester@example.org");
    }
    Sleep(static_cast<DWORD>(pause));
    const HWND button = GetDlgItem(dialog, send ? 1000 : 1001);
    say("PRESS %s", windowText(button).c_str());
    SendMessageA(button, BM_CLICK, 0, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        say("usage: crash_probe <send|dont-send> <host:port>");
        return 2;
    }
    const bool send = std::strcmp(argv[1], "send") == 0;
    char temporary[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temporary);
    say("TEMP %s", temporary);
    say("THREAD %lu", GetCurrentThreadId());

    // The program's own version resource, dialog, machine identity and platform name; only the poster
    // is the probe's.
    nivo::CrashReporterServices services;
    services.makePoster = [] { return std::make_unique<SocketPoster>(); };
    nivo::crashReporter().setServices(services);
    nivo::crashReporter().configure(nivo::kProblemReportIconId, argv[2], nivo::kReportPath, nullptr, nullptr);

    const int pause = argc > 3 ? std::atoi(argv[3]) : 0;  // time to look at the dialog, for people
    std::thread(answerDialog, nivo::executableVersionStrings().value("ProductName").str(), send, pause).detach();

    // A null pointer the compiler cannot see, so the write really happens.
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
    say("NOT REACHED");
    return 1;
}
