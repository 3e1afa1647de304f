#include "app/web_browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere else

namespace nivo {

namespace {

bool hasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string folders = path;
    std::size_t at = 0;
    while (at <= folders.size()) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The program's output would mix with ours: the browser writes to /dev/null. It starts with every
// signal unblocked and at its default: nivo blocks its stop signals for sigwait and ignores SIGPIPE,
// and a child would inherit both.
int spawn(const std::vector<std::string>& arguments)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed)
        return -1;
    // Reaped whenever it ends (a browser already running takes the page and ends at once), so that it
    // never lingers as a zombie; the waiting thread touches nothing but the number.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return child;
}

} // namespace

BrowserLauncher::~BrowserLauncher()
{
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool BrowserLauncher::open(const std::string& url)
{
    if (!hasDisplay())
        return false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/nivo-XXXXXX";
    if (!mkdtemp(pattern.data())) // a folder of mode 0700
        return false;
    folder_ = pattern;
    const std::string page = folder_ + "/open.html";
    {
        std::ofstream out(page);
        out << "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" << url
            << "\"><title>Nivo</title>\n";
        if (!out)
            return false;
    }
    const std::string fileUrl = "file://" + page;
    for (const char* chromium : {"chromium", "chromium-browser"}) {
        if (onPath(chromium)) {
            child_ = spawn({chromium, "--app=" + fileUrl});
            return child_ > 0;
        }
    }
    if (onPath("xdg-open")) {
        child_ = spawn({"xdg-open", page});
        return child_ > 0;
    }
    return false;
}

} // namespace nivo
