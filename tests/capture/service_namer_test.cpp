#include "capture/service_namer.h"

#include "capture/fakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace nivo {

using namespace std::string_literals;
using fakes::FakeClock;
using fakes::FakeImages;
using fakes::FakeOwners;

namespace {

std::string lookupText(ServiceNamer& namer, std::uint32_t port, bool isTcp, std::uint32_t sources)
{
    FoundName found;
    return std::string(namer.lookup(port, isTcp, sources, found));
}

// Runs a test body in a fresh current directory, as the program reads the port files from there.
class ScopedDirectory {
public:
    ScopedDirectory() : previous_(std::filesystem::current_path())
    {
        path_ = std::filesystem::temp_directory_path() /
                ("nivo-namer-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path_);
        std::filesystem::current_path(path_);
    }
    ~ScopedDirectory()
    {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    void write(const char* name, const std::string& contents)
    {
        std::ofstream(path_ / name, std::ios::binary) << contents;
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

} // namespace

TEST(ServiceNamer, BuiltinTablesAndTheirOrder)
{
    FakeClock clock;
    ServiceNamer namer(clock);
    namer.initialise(31);
    const struct {
        std::uint32_t port;
        bool isTcp;
        std::uint32_t sources;
        const char* name;
    } cases[] = {
        {20, true, 1, "FTP"},
        {53, false, 1, "DNS"},
        {137, false, 5, "Shared Network Folder"},
        {445, true, 1, "Shared Network Folder"},
        {1025, true, 1, "Remote Procedure Call (RPC)"},
        {4662, true, 1, "eMule"},
        {9003, true, 1, "Network Printer"},
        {9004, true, 1, ""},
        {58595, false, 1, "Yosemite Backup"},
        {3389, true, 29, "Terminal Services"}, // table 1 before table 2
        {3389, true, 16, "Microsoft Remote Display Protocol"},
        {2107, true, 21, "Message Queuing Service"},
        {712, false, 21, "Topology Broadcast based on Reverse-Path Forwarding"},
        {2222, true, 5, ""}, // table 2 only when asked for
        {80, true, 8, ""},   // the owner step only: the built-in table is not consulted
        {80, true, 16, ""},
        {0, true, 31, ""},
        {65535, true, 31, ""},
        {65536 + 80, true, 31, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, lookupText(namer, c.port, c.isTcp, c.sources))
            << c.port << " sources " << c.sources;
}

TEST(ServiceNamer, ProcessNamesAreFormedAndAliased)
{
    const struct {
        const char* image;
        const char* name;
    } cases[] = {
        {"NOTEPAD.EXE", "NOTEPAD"},
        {"notepad.exe", "Notepad"},
        {"utorrent.exe", "uTorrent"},
        {"uTorrent.EXE", "uTorrent"},
        {"iexplore.exe", "Internet Explorer"},
        {"EMULE.exe", "eMule"},
        {"msnmsgr.exe", "Windows Live Messenger"},
        {"mstsc.exe", "Microsoft Remote Display Protocol"},
        {"svchost.exe", ""},
        {"SVCHOST.EXE", ""},
        {"[System Process]", ""},
        {"python3", "Python3"},
        {"a.exe.exe", "A"},
        {"7zip.exe", "7zip"},
        {"图.exe", "图"}, // a multibyte first character is left as it is
        {"图片.EXE", "图片"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, ServiceNamer::formProcessName(c.image).c_str()) << c.image;
}

TEST(ServiceNamer, PortFilesLoadWhatIsValidAndSkipTheRest)
{
    std::string portNumbers =
        "# comment line 70/tcp\n"
        "http      80/tcp   World Wide Web\r\n"
        "80/udp\n"
        "www\t82/tcp\n" // a tab is no separator: one token only
        "domain 53/UDP # resolver\n"
        "  leading 84/tcp\n"
        "portless  /tcp\n"
        "range 1024-1030/udp\n"
        "huge 70000/tcp\n"
        "cut x\0 y 85/tcp\n"s // the NUL ends the line's text
        + "first 86/tcp\n"
          "second 86/tcp\n"
          "same 87/tcp\n"
          "\xff\xfe\x01garbage\x80\x81 88/tcp\n" // odd bytes in a name are kept as they are
        + std::string(2000, 'x') +
        " 89/tcp\n"        // overlong line
        "lastline 90/udp"; // no final newline
    const std::string serviceNames = "Service Name  Port Number Transport Protocol\n"
                                     "telnetx   8023  tcp  Telnet\n"
                                     " indented 8024 tcp\n"
                                     "ranged 8025-8030 udp\n"
                                     "bad x tcp\n"
                                     "sctponly 8031 sctp\n"
                                     "upper 8032 TCP\n"
                                     "same 87 tcp\n"
                                     "short 8033\n"
                                     "\0\0\0\n"
                                     "tail 8034 udp"s;

    ScopedDirectory directory;
    directory.write(ServiceNamer::kPortNumbersFile, portNumbers);
    directory.write(ServiceNamer::kServiceNamesFile, serviceNames);
    FakeClock clock;
    ServiceNamer namer(clock);
    namer.initialise(31);

    const struct {
        std::uint32_t port;
        bool isTcp;
        const char* name;
    } cases[] = {
        {70, true, ""},
        {80, true, "http"},
        {80, false, ""},
        {82, true, ""},
        {53, false, "domain"},
        {84, true, "leading"},
        {1024, false, "range"},
        {85, true, ""},
        {86, true, "first"},
        {87, true, "same"},
        {88, true, "\xff\xfe\x01garbage\x80\x81"},
        {89, true, ""},
        {90, false, "lastline"},
        {90, true, ""},
        {8023, true, "telnetx"},
        {8024, true, ""},
        {8025, false, "ranged"},
        {8031, true, ""},
        {8032, true, "upper"},
        {8033, true, ""},
        {8034, false, "tail"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, lookupText(namer, c.port, c.isTcp, kPortFiles))
            << c.port << (c.isTcp ? "/tcp" : "/udp");
    EXPECT_EQ(14u, namer.cacheSize());

    // Table 1 still comes first, and files are not consulted without their bit.
    EXPECT_EQ("HTTP", lookupText(namer, 80, true, kBuiltinPorts | kPortFiles));
    EXPECT_EQ("", lookupText(namer, 8023, true, kBuiltinPorts | kExtraPorts));
    namer.clear();
    EXPECT_EQ(0u, namer.cacheSize());
}

TEST(ServiceNamer, MissingPortFilesLeaveOnlyTheTables)
{
    ScopedDirectory directory;
    FakeClock clock;
    ServiceNamer namer(clock);
    namer.initialise(31);
    EXPECT_EQ(0u, namer.cacheSize());
    EXPECT_EQ("DNS", lookupText(namer, 53, false, 5));
}

TEST(ServiceNamer, OwnerProcessesAreCachedAndPurgedWhenIdle)
{
    FakeClock clock;
    FakeOwners owners;
    FakeImages images;
    owners.owners = {{{5000, true}, 42}, {{6000, true}, 7}, {{7000, false}, 9}, {{443, true}, 42}};
    images.images = {{42, "browser.exe"}, {7, "svchost.exe"}};
    ServiceNamer namer(clock, &owners, &images);
    namer.initialise(31);
    EXPECT_EQ(1, images.opens);

    clock.time = 1000;
    EXPECT_EQ("Browser", lookupText(namer, 5000, true, kOwnerProcess));
    EXPECT_EQ(1, owners.fetches);
    EXPECT_EQ("", lookupText(namer, 5000, false, kOwnerProcess)) << "UDP is another port";
    EXPECT_EQ(2, owners.fetches);

    // Hit every 100 s: it stays.
    for (int i = 0; i < 5; ++i) {
        clock.time += 100000;
        EXPECT_EQ("Browser", lookupText(namer, 5000, true, kOwnerProcess));
    }
    EXPECT_EQ(2, owners.fetches);

    // svchost and unnamed processes are never cached: every packet asks again.
    EXPECT_EQ("", lookupText(namer, 6000, true, kOwnerProcess));
    EXPECT_EQ("", lookupText(namer, 6000, true, kOwnerProcess));
    EXPECT_EQ("", lookupText(namer, 7000, false, kOwnerProcess));
    EXPECT_EQ(5, owners.fetches);
    EXPECT_EQ(1u, namer.cacheSize()) << "only the browser entry is cached";

    // Not hit for 121 s: gone at the next purge, so the owner is asked again.
    const std::uint64_t lastHit = clock.time;
    clock.time = lastHit + 121000;
    EXPECT_EQ("Browser", lookupText(namer, 5000, true, kOwnerProcess));
    EXPECT_EQ(6, owners.fetches);
    EXPECT_EQ(1u, namer.cacheSize());

    // The built-in table answers before any purge or owner fetch.
    clock.time += 1000000;
    EXPECT_EQ("HTTPS", lookupText(namer, 443, true, 29));
    EXPECT_EQ(6, owners.fetches);
    EXPECT_EQ(1u, namer.cacheSize());

    namer.clear();
    EXPECT_EQ(1, images.closes);
}

// An owner source that learns of changes tells the namer: a port another process took is named by it
// from the next lookup, a port whose owner ended falls back to the port files, and an owner found while
// a change came in is answered but not cached.
TEST(ServiceNamer, ForgetsAnOwnerTheSourceSaysHasChanged)
{
    FakeClock clock;
    FakeOwners owners;
    FakeImages images;
    owners.owners = {
        {{40000, true}, 1}, {{8080, true}, 1}, {{40001, false}, 3}}; // 40001: a dual-stack socket
    images.images = {{1, "curl"}, {2, "python3"}, {3, "dig"}};
    ServiceNamer namer(clock, &owners, &images);
    ASSERT_EQ(&namer, owners.listener);
    namer.initialise(kOwnerProcess | kPortFiles);
    namer.loadPortNumbers("http-alt 8080/tcp\n");

    EXPECT_EQ("Curl", lookupText(namer, 40000, true, kOwnerProcess));
    owners.owners[{40000, true}] = 2;
    EXPECT_EQ("Curl", lookupText(namer, 40000, true, kOwnerProcess)) << "cached until the source tells";
    owners.listener->ownerChanged(40000, true, IpFamily::V4);
    EXPECT_EQ("Python3", lookupText(namer, 40000, true, kOwnerProcess));

    EXPECT_EQ("Curl", lookupText(namer, 8080, true, kOwnerProcess));
    EXPECT_EQ("Curl", lookupText(namer, 8080, true, kOwnerProcess | kPortFiles))
        << "a cached owner comes first";
    owners.owners.erase({8080, true});
    owners.listener->ownerChanged(8080, true, IpFamily::V4);
    EXPECT_EQ("http-alt", lookupText(namer, 8080, true, kOwnerProcess | kPortFiles));

    // An IPv4 packet answered by a dual-stack IPv6 socket: the IPv6 change drops it too.
    FoundName found;
    EXPECT_EQ("Dig", namer.lookup(40001, false, kOwnerProcess, found, IpFamily::V4));
    owners.owners.erase({40001, false});
    owners.listener->ownerChanged(40001, false, IpFamily::V6);
    EXPECT_EQ("", namer.lookup(40001, false, kOwnerProcess, found, IpFamily::V4));

    owners.owners[{40002, true}] = 1;
    owners.duringFetch = [&] { owners.listener->ownerChanged(40002, true, IpFamily::V4); };
    EXPECT_EQ("Curl", lookupText(namer, 40002, true, kOwnerProcess));
    owners.duringFetch = nullptr;
    const int fetches = owners.fetches;
    EXPECT_EQ("Curl", lookupText(namer, 40002, true, kOwnerProcess));
    EXPECT_EQ(fetches + 1, owners.fetches) << "the first answer was not cached";
    EXPECT_EQ(3u, namer.cacheSize()); // 40000, 40002 and the port file entry

    namer.clear();
}

TEST(ServiceNamer, ListenerIsWithdrawnWhenTheNamerEnds)
{
    FakeOwners owners;
    {
        ServiceNamer namer(systemClock(), &owners, nullptr);
        EXPECT_NE(nullptr, owners.listener);
    }
    EXPECT_EQ(nullptr, owners.listener);
}

TEST(ServiceNamer, PurgesRunAtMostOncePerMinute)
{
    FakeClock clock;
    FakeOwners owners;
    FakeImages images;
    owners.owners = {{{5000, true}, 42}, {{5001, true}, 42}};
    images.images = {{42, "app.exe"}};
    ServiceNamer namer(clock, &owners, &images);
    namer.initialise(31);

    clock.time = 60001; // the first purge (an empty cache) happens here
    EXPECT_EQ("App", lookupText(namer, 5000, true, kOwnerProcess));
    clock.time = 60001 + 120001; // idle for more than 120 s and a purge is due
    EXPECT_EQ("App", lookupText(namer, 5001, true, kOwnerProcess));
    EXPECT_EQ(1u, namer.cacheSize()) << "5000 purged, 5001 added";

    clock.time += 60000; // not more than 60 s since that purge
    EXPECT_EQ("App", lookupText(namer, 5001, true, kOwnerProcess));
    const int fetches = owners.fetches;
    clock.time += 119999; // 5001 idle for 119999 ms: kept
    EXPECT_EQ("App", lookupText(namer, 5001, true, kOwnerProcess));
    EXPECT_EQ(fetches, owners.fetches);
}

TEST(ServiceNamer, CacheOrderProcessEntriesBeforeFileEntries)
{
    ScopedDirectory directory;
    directory.write(ServiceNamer::kPortNumbersFile, "irdmi 8000/tcp\nfileonly 8001/tcp\n");
    directory.write(ServiceNamer::kServiceNamesFile, "other 8000 tcp\n");
    FakeClock clock;
    FakeOwners owners;
    FakeImages images;
    owners.owners = {{{8000, true}, 5}};
    images.images = {{5, "server.exe"}};
    ServiceNamer namer(clock, &owners, &images);
    namer.initialise(31);

    // With files and processes together, a file entry found in the cache answers before any fetch.
    EXPECT_EQ("irdmi", lookupText(namer, 8000, true, 29));
    EXPECT_EQ(0, owners.fetches);
    // Asked for processes only, the owner is found and cached at the front...
    EXPECT_EQ("Server", lookupText(namer, 8000, true, kOwnerProcess));
    // ...after which it comes before the file entry.
    EXPECT_EQ("Server", lookupText(namer, 8000, true, 29));
    EXPECT_EQ("irdmi", lookupText(namer, 8000, true, 5));
    EXPECT_EQ(1, owners.fetches);

    // No table or no row: nothing from the owner step, and the extra table still answers.
    owners.missing = PortOwnerTable::kNoTable;
    EXPECT_EQ("", lookupText(namer, 9999, true, kOwnerProcess));
    EXPECT_EQ("Compaq", lookupText(namer, 2301, true, 29));
    EXPECT_EQ(PortOwnerTable::kNoTable, namer.findPortOwner(1, false));
    ServiceNamer bare(clock);
    EXPECT_EQ(PortOwnerTable::kNoTable, bare.findPortOwner(80, true));
}

} // namespace nivo
