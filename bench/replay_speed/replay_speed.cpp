// nivo-replay of a large capture against a libpcap loop that only reads the same file.
//
//   replay_speed NIVO_REPLAY [FRAMES]
//
// Writes a capture of FRAMES frames (default 1,000,000) of the benchmarks' frame mix, 20,000 frames a
// second of capture time, into a temporary file; reads it once so that it is cached; then measures,
// three times each and in turns, the do-nothing read and nivo-replay of the file (once with --mac,
// once finding the adapter's address itself, from the same single read), and prints the best of each
// with their ratios to the read. The figures are CPU time (user and system), which a busy machine does
// not stretch as it stretches the time on the clock.
#include "../frame_mix/frame_mix.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

volatile std::uint64_t touched = 0; // keeps the read loop's reads

void put32(std::ofstream& out, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out.write(bytes, 4);
}

bool writeCapture(const std::string& path, std::uint64_t frames)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    put32(out, 0xA1B2C3D4); // microseconds, little-endian
    put32(out, 0x00040002); // version 2.4
    put32(out, 0);          // time zone
    put32(out, 0);          // accuracy
    put32(out, 65535);      // snapshot length
    put32(out, 1);          // Ethernet
    const std::vector<frame_mix::Frame> mix = frame_mix::makeMix();
    constexpr std::uint64_t kMicrosecondsPerFrame = 50;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const frame_mix::Frame& frame = mix[i % mix.size()];
        const std::uint64_t at = 1700000000ull * 1000000 + i * kMicrosecondsPerFrame;
        put32(out, static_cast<std::uint32_t>(at / 1000000));
        put32(out, static_cast<std::uint32_t>(at % 1000000));
        put32(out, static_cast<std::uint32_t>(frame.size()));
        put32(out, static_cast<std::uint32_t>(frame.size()));
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    return static_cast<bool>(out);
}

double cpuSeconds(const rusage& usage)
{
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// The do-nothing read: every record through libpcap, its bytes touched only to count them.
double readOnly(const std::string& path, std::uint64_t& frames)
{
    const double started = ownCpuSeconds();
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* file = pcap_open_offline(path.c_str(), error);
    if (!file) {
        std::fprintf(stderr, "replay_speed: %s\n", error);
        std::exit(1);
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    frames = 0;
    std::uint64_t firstBytes = 0;
    while (pcap_next_ex(file, &header, &data) == 1) {
        ++frames;
        firstBytes += data[0];
    }
    pcap_close(file);
    touched = firstBytes;
    return ownCpuSeconds() - started;
}

double runReplay(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "replay_speed: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "replay_speed: nivo-replay failed (status %d)\n", status);
        std::exit(1);
    }
    return cpuSeconds(usage);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: replay_speed NIVO_REPLAY [FRAMES]\n");
        return 3;
    }
    const std::string replay = argv[1];
    const std::uint64_t frames = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    char path[] = "/tmp/replay-speed-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0)
        return 1;
    close(descriptor);
    if (!writeCapture(path, frames)) {
        std::fprintf(stderr, "replay_speed: cannot write %s\n", path);
        unlink(path);
        return 1;
    }
    std::uint64_t read = 0;
    readOnly(path, read); // now cached
    const std::string mac = "02:00:00:00:00:01";
    double best[3] = {1e9, 1e9, 1e9};
    for (int round = 0; round < 3; ++round) {
        best[0] = std::min(best[0], readOnly(path, read));
        best[1] = std::min(best[1], runReplay({replay, "--mac", mac, path}));
        best[2] = std::min(best[2], runReplay({replay, path}));
    }
    unlink(path);
    std::printf("frames %llu\n", static_cast<unsigned long long>(read));
    std::printf("do-nothing read (libpcap)     %.3f s CPU\n", best[0]);
    std::printf("nivo-replay --mac             %.3f s CPU = %.2f x the read\n", best[1], best[1] / best[0]);
    std::printf("nivo-replay (finds its MAC)   %.3f s CPU = %.2f x the read\n", best[2], best[2] / best[0]);
    return 0;
}
