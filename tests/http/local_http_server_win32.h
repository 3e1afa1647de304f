#pragma once
// Starts tests/http/http_test_server.py (a Linux python3, which Wine starts natively) on
// 127.0.0.1 with a fresh working directory below /tmp, and asks it to quit at the end.
#include "http/http_client.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace nivo::fakes {

class LocalHttpServer {
public:
    LocalHttpServer()
    {
        unixDirectory_ = "/tmp/nivo-http-" + std::to_string(std::random_device{}());
        directory_ = "Z:" + unixDirectory_;
        std::filesystem::create_directories(directory_ + "/files");
        const std::string source = std::string(NIVO_SOURCE_DIR).substr(2); // drop "Z:"
        std::string command =
            "/usr/bin/python3 " + source + "/tests/http/http_test_server.py " + unixDirectory_;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Wine runs the Linux program itself; its process handle cannot be waited on, so the server
        // is ended by a request (or ends itself when idle).
        if (!CreateProcessA("Z:\\usr\\bin\\python3", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process))
            return;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::ifstream portFile(directory_ + "/port");
            if (!(portFile >> port_))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~LocalHttpServer()
    {
        if (port_ != 0) {
            // A server that does not answer ends itself once idle.
            HttpClient client;
            String ignored;
            static_cast<void>(client.get(url("/quit").c_str(), "test", ignored));
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool running() const { return port_ != 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The server's working directory as Windows sees it.
    const std::string& directory() const { return directory_; }

    std::string read(const std::string& name) const
    {
        std::ifstream in(directory_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void write(const std::string& name, const std::string& contents) const
    {
        std::ofstream out(directory_ + "/" + name, std::ios::binary);
        out << contents;
    }

private:
    std::string unixDirectory_;
    std::string directory_;
    int port_ = 0;
};

} // namespace nivo::fakes
