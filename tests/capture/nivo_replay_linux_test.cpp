// nivo-replay against tshark on a capture of traffic the test makes itself on the loopback interface.
#include "capture/service_namer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nivo {

namespace {

// Returns the command's standard output; error output is included only if the command redirects
// it. status receives the exit code, or -1 when the process did not exit normally. If popen fails
// it is left alone, so a status preset to -1 still reads as failure.
std::string run(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int result = pclose(pipe);
    if (status)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Keeps empty fields, so columns hold their positions. getline yields no part after a trailing
// separator, hence the extra one at the end: "98,8,," gives "98", "8" and two empty strings, as
// tshark prints for a frame without ports.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// tcpdump on lo, started and stopped by this test (by its own process id).
class LoopbackCapture {
public:
    LoopbackCapture(const std::string& file, const std::string& log, const std::string& filter)
    {
        // exec replaces the shell with tcpdump, so pid_ is tcpdump's own id and the signal in stop
        // reaches it. -U writes each packet out as it comes, and the error output goes to the log
        // that is polled below.
        const std::string command =
            "exec tcpdump -i lo -U -s 0 -w '" + file + "' '" + filter + "' 2>'" + log + "'";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        // Waits up to 100 times 50 ms, about five seconds. Traffic sent before tcpdump listens
        // would be missing from the file; if the message never comes, listening() stays false.
        for (int i = 0; i < 100 && pid_ > 0; ++i) { // until it says it listens
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("listening on") != std::string::npos) {
                listening_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~LoopbackCapture() { stop(); }
    bool listening() const { return listening_; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(1000)); // let tcpdump read and write the last frames
        // SIGINT makes tcpdump close its file in order, and waitpid returns only once it has
        // ended, so the capture is complete for the readers that follow. Resetting pid_ makes the
        // destructor's second stop do nothing.
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

void put32(std::ofstream& out, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out.write(bytes, 4);
}

// A capture of ARP frames, 60 bytes each, from the source MACs 02:00:00:00:00:xx in runs of
// {xx, frames} in file order, a thousand frames a second.
void writeArpCapture(const std::filesystem::path& file, const std::vector<std::pair<int, int>>& runs)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The pcap file header: magic number, version 2.4 (major 2 in the low half, minor 4 in the
    // high half), two zero fields, the snapshot length and link type 1 for Ethernet.
    for (const std::uint32_t field : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 1u})
        put32(out, field);
    std::uint32_t frame = 0;
    for (const auto& [source, frames] : runs) {
        std::string bytes(60, '\0');
        bytes.replace(0, 6, "\xff\xff\xff\xff\xff\xff");
        // The length 5 is given because the literal contains zero bytes, at which a plain
        // conversion would stop.
        bytes.replace(6, 6, std::string("\x02\0\0\0\0", 5) + static_cast<char>(source));
        bytes.replace(12, 2, "\x08\x06");
        for (int i = 0; i < frames; ++i, ++frame) {
            // frame runs on across the runs, so time never goes back: frame 1234 gets second
            // 1700000001 and microsecond 234000.
            put32(out, 1700000000 + frame / 1000);
            put32(out, (frame % 1000) * 1000);
            put32(out, 60);
            put32(out, 60);
            out << bytes;
        }
    }
}

} // namespace

TEST(NivoReplay, AgreesWithTsharkOnItsOwnLoopbackCapture)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "capturing needs root";
    for (const char* tool : {"tcpdump", "tshark", "python3", "ping"}) {
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    const auto directory =
        std::filesystem::temp_directory_path() / ("nivo-replay-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string capture = (directory / "loopback.pcap").string();

    // Only the test's own flows: its HTTP server's service ports, UDP port 53 and ICMP.
    const std::string filter =
        "host 127.0.0.1 and (tcp port 80 or tcp port 8080 or tcp portrange 9000-9003 or "
        "tcp port 5800 or tcp port 3306 or udp port 53 or icmp)";
    // The order matters: listen, make the traffic, stop, and only then read the file.
    LoopbackCapture tcpdump(capture, (directory / "tcpdump.log").string(), filter);
    ASSERT_TRUE(tcpdump.listening()) << "tcpdump did not start";
    int status = -1;
    std::string port =
        run("python3 '" NIVO_SOURCE_DIR "/tests/capture/loopback_traffic.py' '" + directory.string() + "'",
            &status);
    tcpdump.stop();
    ASSERT_EQ(0, status) << "traffic generator failed";
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r'))
        port.pop_back();
    const char* httpName = ServiceNamer::builtinPortName(static_cast<std::uint32_t>(std::stoul(port)));
    ASSERT_NE(nullptr, httpName) << port;

    // What tshark reports for the same file, one line per frame, named by the service ports.
    const std::string fields =
        run("tshark -r '" + capture +
            "' -T fields -E separator=, -e frame.cap_len -e icmp.type -e tcp.port -e udp.port "
            "2>/dev/null");
    std::map<std::string, std::uint64_t> expected;
    std::map<std::string, int> frames;
    for (const std::string& line : split(fields, '\n')) {
        if (line.empty())
            continue;
        const auto parts = split(line, ',');
        ASSERT_GE(parts.size(), 2u) << line;
        // tshark's length includes the 14-byte Ethernet header, and 12 more bytes are charged. A
        // ping datagram of 84 bytes is a frame of 98 and is charged 110, the same as 84 + 26 on
        // the raw-IPv4 path.
        const std::uint64_t charged = std::stoull(parts[0]) + 12;
        std::string name = "other";
        // ICMP is tested before the ports because an ICMP error quotes the packet it answers, so
        // its port columns can be filled too. Types 0 and 8 are echo reply and echo request.
        if (!parts[1].empty())
            name = (parts[1] == "0" || parts[1] == "8") ? "Ping" : "ICMP";
        else if (line.find(",53") != std::string::npos)
            name = "DNS";
        else if (line.find("," + port) != std::string::npos)
            name = httpName;
        expected[name] += charged;
        ++frames[name];
    }
    // Each captured frame must have found a name; otherwise the comparison with the replay would
    // rest on an unexplained remainder.
    EXPECT_EQ(0u, expected.count("other"));
    EXPECT_GE(frames[httpName], 20) << "an HTTP download of 600 KB";
    EXPECT_GE(frames["DNS"], 5);
    EXPECT_GE(frames["Ping"], 6);

    std::string replayed = run("'" NIVO_REPLAY_PATH "' '" + capture + "'", &status);
    ASSERT_EQ(0, status) << replayed;
    std::map<std::string, std::uint64_t> actual;
    for (const std::string& line : split(replayed, '\n')) {
        if (line.empty())
            continue;
        const auto parts = split(line, '\t');
        ASSERT_EQ(3u, parts.size()) << line;
        // The replay prints a name and one total per direction. tshark's side has no direction, so
        // the two are added before the maps are compared.
        actual[parts[0]] = std::stoull(parts[1]) + std::stoull(parts[2]);
    }
    EXPECT_EQ(expected, actual);

    // The raw-IPv4 path over the same file charges 26 bytes on the datagram, i.e. the same totals.
    replayed = run("'" NIVO_REPLAY_PATH "' --packets '" + capture + "'", &status);
    ASSERT_EQ(0, status);
    std::map<std::string, std::uint64_t> packets;
    for (const std::string& line : split(replayed, '\n')) {
        const auto parts = split(line, '\t');
        if (parts.size() == 3)
            packets[parts[0]] = std::stoull(parts[1]) + std::stoull(parts[2]);
    }
    EXPECT_EQ(expected, packets);
    std::filesystem::remove_all(directory);
}

TEST(NivoReplay, TheAdapterIsTheMostFrequentSourceOfTheWholeFile)
{
    // Charged 72 bytes a frame: up when sent by the adapter, down otherwise.
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> runs;
        const char* totals;
    } cases[] = {
        {"the leader comes only after many frames of another source",
         {{1, 12000}, {2, 20000}},
         "ARP\t864000\t1440000\n"},
        {"the leader from the start", {{2, 20000}, {1, 12000}, {3, 100}}, "ARP\t871200\t1440000\n"},
        {"equally frequent: the lowest address", {{2, 3}, {1, 3}}, "ARP\t216\t216\n"},
    };
    const auto file =
        std::filesystem::temp_directory_path() / ("nivo-sources-" + std::to_string(getpid()) + ".pcap");
    // A frame is charged 60 + 12 = 72 bytes, and the columns are down, then up. In the first case
    // source 2 leads only from frame 24001 on, yet its 20000 frames are all up (1440000) and the
    // 12000 of source 1 down (864000), so the adapter must be settled before anything is charged.
    // In the second, sources 1 and 3 give 12100 × 72 = 871200 down.
    for (const auto& c : cases) {
        writeArpCapture(file, c.runs);
        int status = -1;
        EXPECT_EQ(c.totals, run("'" NIVO_REPLAY_PATH "' '" + file.string() + "'", &status)) << c.what;
        EXPECT_EQ(0, status) << c.what;
    }
    std::filesystem::remove(file);
}

TEST(NivoReplay, RefusesOtherLinkTypesAndReportsDamage)
{
    int status = -1;
    const std::string fixtures = NIVO_SOURCE_DIR "/tests/fixtures/pcap/";
    const std::string refused =
        run("'" NIVO_REPLAY_PATH "' '" + fixtures + "linuxsll-arp.pcap' 2>&1", &status);
    // Exit codes differ by outcome: 2 for a file that is refused, 1 for one that breaks off, 0 for
    // a whole one. Link type 113 is the Linux cooked capture, which has no Ethernet header.
    EXPECT_EQ(2, status);
    EXPECT_NE(std::string::npos, refused.find("link type 113")) << refused;

    const auto damaged =
        std::filesystem::temp_directory_path() / ("nivo-damaged-" + std::to_string(getpid()) + ".pcap");
    {
        std::ifstream in(fixtures + "http-get.pcap", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Cutting at 3000 bytes ends the file inside the seventh record. The temporary stream
        // closes at the end of the statement, so the bytes are on disk before the replay opens the
        // file.
        std::ofstream(damaged, std::ios::binary) << bytes.substr(0, 3000);
    }
    const std::string output =
        run("'" NIVO_REPLAY_PATH "' --mac c8:bc:c8:96:d2:a0 '" + damaged.string() + "' 2>&1", &status);
    std::filesystem::remove(damaged);
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, output.find("damaged after 6 frames")) << output;
    EXPECT_NE(std::string::npos, output.find("HTTP\t1690\t382")) << output; // the six whole frames

    const std::string whole =
        run("'" NIVO_REPLAY_PATH "' --mac c8:bc:c8:96:d2:a0 '" + fixtures + "http-get.pcap'", &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("HTTP\t5561\t694\n", whole);
}

} // namespace nivo
