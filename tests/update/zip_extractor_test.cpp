// Extraction of real archives: PKZIP 1.x imploded archives (see tests/fixtures/zip/README.md) and
// archives made by Info-ZIP's zip and Python's zipfile (tests/fixtures/zip/make_archives.py).
#include "update/zip_extractor.h"

#include "base/file.h"
#include "scratch_directory.h"
#include "update/implode_decoder.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nivo {
namespace {

using fakes::ScratchDirectory;

std::string fixture(const char* name)
{
    return std::string(NIVO_SOURCE_DIR) + "/tests/fixtures/zip/" + name;
}

// ASSERT macros need a function that returns void, so this uses EXPECT and returns whatever was
// read; the caller's comparison then runs even after a failed read.
std::string contents(const String& path)
{
    std::string data;
    EXPECT_TRUE(readWholeFile(path.c_str(), data)) << path.c_str();
    return data;
}

std::uint32_t crcOf(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                                            static_cast<uInt>(data.size())));
}

std::string repeated(const char* text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Each row unpacks its whole archive into a fresh directory but looks at one entry of it.
// extractAll must still return true, so the entries without a row have to succeed too.
TEST(ZipExtractor, ExplodesPkzipArchivesOfBothDictionarySizesAndTreeCounts)
{
    // The name of the third sharpcompress entry is "тест" in code page 866, stored by an MS-DOS
    // host. It becomes code page 437 text on Linux; under the GBK OEM code page the bytes stay.
#ifdef _WIN32
    const char* const dosName = "\xe2\xa5\xe1\xe2.txt";
#else
    // Byte by byte, code page 437 reads E2 as Γ, A5 as Ñ and E1 as ß. Each of these takes two
    // bytes in UTF-8 (CE 93, C3 91, C3 9F), so the four-byte name grows to eight before .txt.
    const char* const dosName = "\xce\x93\xc3\x91\xc3\x9f\xce\x93.txt"; // "ΓÑßΓ.txt"
#endif
    const struct {
        const char* archive;
        const char* entry;
        std::size_t size;
        std::uint32_t crc;
    } cases[] = {
        {"imploding-4Kdict-2trees.zip", "HEADER.TXT", 818, 0x3222d8c7},
        {"imploding-8Kdict-3trees.zip", "LICENSE.TXT", 11560, 0x495fc599},
        {"lorem-ipsum-implode.zip", "LOREM.TXT", 144060, 0xb9034f7e},
        {"zip2-implode.zip", "first.txt", 1092, 0x22957a6e},
        {"sharpcompress-Zip.implode.zip", "EXE/TEST.EXE", 45056, 0xcfb109c8}, // data only, never run
        {"sharpcompress-Zip.implode.zip", "JPG/TEST.JPG", 40372, 0x088814e3}, // stored
        {"sharpcompress-Zip.implode.zip", dosName, 15498, 0x9bd160fa},
    };
    for (const auto& c : cases) {
        ScratchDirectory directory("implode");
        ZipExtractor extractor;
        EXPECT_TRUE(extractor.extractAll(fixture(c.archive).c_str(), (directory / "").c_str())) << c.archive;
        const std::string data = contents(directory / c.entry);
        EXPECT_EQ(c.size, data.size()) << c.entry;
        EXPECT_EQ(c.crc, crcOf(data)) << c.entry;
    }
}

TEST(ZipExtractor, WritesTheTreeOfAZipArchiveAndOverwritesEvenReadOnlyFiles)
{
    ScratchDirectory directory("tree");
    const String destination = directory / "";
    // sub exists before the first round, and all the directories exist before the second, so
    // extraction must accept a directory that is already there.
    std::filesystem::create_directories(directory.path() / "sub");
    {
        File old;
        ASSERT_EQ(1, old.open((directory / "top.txt").c_str(), FileMode::WriteCreate));
        // The archive's top.txt is 15 characters times 40, or 600 bytes. Without truncation, 4400
        // of these 5000 x's would stay behind it and the comparison below would fail.
        const std::string longer(5000, 'x'); // longer than the new file: it must be cut
        ASSERT_EQ(1, old.write(longer.data(), longer.size()));
    }
    ZipExtractor extractor;
    for (int round = 0; round < 2; ++round) { // the second round meets read-only readonly.txt
        ASSERT_TRUE(extractor.extractAll(fixture("zip-tree.zip").c_str(), destination.c_str())) << round;
        EXPECT_EQ(repeated("top level text ", 40), contents(directory / "top.txt"));
        std::string bytes(256, '\0');
        for (int i = 0; i < 256; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
        EXPECT_EQ(bytes, contents(directory / "stored.bin"));
        EXPECT_EQ(repeated("nested\n", 30), contents(directory / "sub/dir/nested.txt"));
        EXPECT_EQ("do not change\n", contents(directory / "readonly.txt"));
        EXPECT_TRUE(std::filesystem::is_directory(directory.path() / "emptydir"));

        const auto permissions = std::filesystem::status(directory.path() / "readonly.txt").permissions();
        EXPECT_EQ(std::filesystem::perms::none, permissions & std::filesystem::perms::owner_write);
        const auto modified = std::filesystem::last_write_time(directory.path() / "top.txt");
        // The epoch of file_clock is left to the implementation, so the time goes through the
        // system clock, which counts from 1970, before it is compared with Unix seconds. The cast
        // drops any fraction.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(modified).time_since_epoch());
        EXPECT_EQ(1600000000, seconds.count()); // from the extended time stamp
    }
}

TEST(ZipExtractor, WritesZipfileArchivesWithUtf8Names)
{
    ScratchDirectory directory("zipfile");
    ZipExtractor extractor;
    ASSERT_TRUE(extractor.extractAll(fixture("python-methods.zip").c_str(), (directory / "").c_str()));
    EXPECT_EQ("stored by zipfile\n", contents(directory / "plain.txt"));
    EXPECT_EQ(repeated("deflated by zipfile ", 50), contents(directory / "deflated.txt"));
    EXPECT_EQ("hidden and archive\n", contents(directory / "hidden.txt"));
    EXPECT_EQ("\xe6\xb5\x81\xe9\x87\x8f\n",
              contents(directory / "folder/流量.txt")); // the UTF-8 bytes it holds
}

// One bad entry makes extractAll return false, yet the good ones of the same archive must be on
// disk afterwards. Compare ArchivesThatClaimMoreThanTheyHoldWriteNothing, where the whole archive
// is turned down before a file is created.
TEST(ZipExtractor, FailsForSkippedOrDamagedEntriesAndStillWritesTheOthers)
{
    const struct {
        const char* archive;
        // An empty list makes its loop below run zero times. So wrong-crc.zip pins the false
        // result alone and leaves open whether its file stays on disk.
        std::vector<const char*> written;
        std::vector<const char*> notWritten;
    } cases[] = {
        {"bzip2-skipped.zip", {"before.txt", "after.txt"}, {"packed.txt"}},
        {"wrong-crc.zip", {}, {}},
        {"encrypted.zip", {"open.txt"}, {"secret.txt"}},
        {"missing.zip", {}, {}},
        {"make_archives.py", {}, {}}, // not an archive
    };
    for (const auto& c : cases) {
        ScratchDirectory directory("failing");
        ZipExtractor extractor;
        EXPECT_FALSE(extractor.extractAll(fixture(c.archive).c_str(), (directory / "").c_str())) << c.archive;
        for (const char* name : c.written)
            EXPECT_TRUE(fileExists((directory / name).c_str())) << c.archive << ": " << name;
        for (const char* name : c.notWritten)
            EXPECT_FALSE(fileExists((directory / name).c_str())) << c.archive << ": " << name;
    }
}

// The destination lies one level below the scratch root, so a name that climbs a single level
// still lands inside the scratch directory, where the listing below finds it. The result is false
// although the harmless entry is written.
TEST(ZipExtractor, RefusesNamesThatLeaveTheDestination)
{
    ScratchDirectory directory("unsafe");
    std::filesystem::create_directories(directory.path() / "inner");
    ZipExtractor extractor;
    EXPECT_FALSE(extractor.extractAll(fixture("unsafe-names.zip").c_str(), (directory / "inner/").c_str()));
    // Only the harmless entry is written; nothing lands beside or above the destination.
    EXPECT_EQ("harmless\n", contents(directory / "inner/safe/inside.txt"));
    std::vector<std::string> inside;
    for (const auto& item : std::filesystem::recursive_directory_iterator(directory.path()))
        inside.push_back(std::filesystem::relative(item.path(), directory.path()).generic_string());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ((std::vector<std::string>{"inner", "inner/safe", "inner/safe/inside.txt"}), inside);
    EXPECT_FALSE(fileExists("/tmp/nivo-zip-absolute.txt"));
    EXPECT_FALSE(fileExists("/nivo-zip-rooted.txt"));
#ifdef _WIN32
    EXPECT_FALSE(fileExists("C:\\nivo-zip-drive.txt"));
    EXPECT_FALSE(fileExists("C:nivo-zip-drive-relative.txt"));
#endif
}

TEST(ZipExtractor, DamagedArchivesFailWithoutHarm)
{
    // Every cut of a real archive must end in a clean failure (the sanitizers watch the reads).
    std::string archive;
    ASSERT_TRUE(readWholeFile(fixture("zip-tree.zip").c_str(), archive));
    ScratchDirectory directory("damaged");
    const String cutPath = directory / "cut.zip";
    // Lengths run 0, 37, 74 and so on, and stop short of archive.size(), because the whole archive
    // would unpack successfully. Each cut is longer than the one before, so cut.zip can't keep
    // stale bytes from an earlier round.
    for (std::size_t length = 0; length < archive.size(); length += 37) {
        File cut;
        ASSERT_EQ(1, cut.open(cutPath.c_str(), FileMode::WriteCreate));
        ASSERT_EQ(1, cut.write(archive.data(), length));
        cut.close();
        ZipExtractor extractor;
        EXPECT_FALSE(extractor.extractAll(cutPath.c_str(), (directory / "out/").c_str())) << length;
    }
}

// Appends the lowest byte first: 0x04034B50 with 4 bytes gives 50 4B 03 04, that is "PK" and then
// 3 and 4. A smaller count drops the high part of value. The count must not exceed 4, as shifting
// a 32-bit value by 32 or more is undefined.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One central-directory record of a hand-made archive: the stored data it points at and what it
// claims (0: the data's own compressed and unpacked sizes).
struct CentralRecord {
    const char* name;
    // An index into files, not a byte offset. Two records may carry the same index and then point
    // at the same local header, which is how a shared stream is made.
    std::size_t data;
    std::uint32_t claimedCompressed = 0;
    std::uint32_t claimedSize = 0;
};

// A stored archive holding each of `files` once (as "fileN"), with a central directory as given.
std::string handMadeArchive(const std::vector<std::string>& files, const std::vector<CentralRecord>& central)
{
    // The parts go out in ZIP order: a local header with its data per file, the central directory,
    // then the end record. Later parts need numbers from earlier ones (offsets, directoryStart),
    // so the order can't change.
    std::string archive;
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = "file" + std::to_string(i);
        offsets.push_back(static_cast<std::uint32_t>(archive.size()));
        putLittleEndian(archive, 0x04034B50, 4);
        putLittleEndian(archive, 20, 2); // version needed
        putLittleEndian(archive, 0, 4);  // flags, method
        // Time in the low half, date in the high half. The date 0x0021 is year 0 since 1980, month
        // 1 and day 1; a date of 0 would name month 0 and day 0.
        putLittleEndian(archive, 0x00210000, 4);
        putLittleEndian(archive, crcOf(files[i]), 4);
        putLittleEndian(archive, static_cast<std::uint32_t>(files[i].size()), 4);
        putLittleEndian(archive, static_cast<std::uint32_t>(files[i].size()), 4);
        putLittleEndian(archive, static_cast<std::uint32_t>(name.size()), 2);
        putLittleEndian(archive, 0, 2);
        // The fields above add up to 30 bytes (4+2+4+4+4+4+4+2+2), and a name such as file0 adds
        // 5. The limit tests below count on this 30 + 5.
        archive += name + files[i];
    }
    const auto directoryStart = static_cast<std::uint32_t>(archive.size());
    for (const CentralRecord& record : central) {
        const std::string& data = files[record.data];
        const auto size = static_cast<std::uint32_t>(data.size());
        putLittleEndian(archive, 0x02014B50, 4);
        putLittleEndian(archive, 0x0314, 2); // made on Unix: no OEM names
        putLittleEndian(archive, 20, 2);
        putLittleEndian(archive, 0, 4);
        putLittleEndian(archive, 0x00210000, 4);
        putLittleEndian(archive, crcOf(data), 4);
        putLittleEndian(archive, record.claimedCompressed ? record.claimedCompressed : size, 4);
        putLittleEndian(archive, record.claimedSize ? record.claimedSize : size, 4);
        putLittleEndian(archive, static_cast<std::uint32_t>(std::strlen(record.name)), 2);
        putLittleEndian(archive, 0, 4); // extra, comment
        putLittleEndian(archive, 0, 4); // disk, internal attributes
        putLittleEndian(archive, 0, 4); // external attributes
        putLittleEndian(archive, offsets[record.data], 4);
        archive += record.name;
    }
    putLittleEndian(archive, 0x06054B50, 4);
    putLittleEndian(archive, 0, 4);
    putLittleEndian(archive, static_cast<std::uint32_t>(central.size()), 2);
    putLittleEndian(archive, static_cast<std::uint32_t>(central.size()), 2);
    putLittleEndian(archive, static_cast<std::uint32_t>(archive.size()) - directoryStart, 4);
    putLittleEndian(archive, directoryStart, 4);
    putLittleEndian(archive, 0, 2);
    return archive;
}

// Keeps written files in memory and records every other request.
class RecordingFileSystem final : public ZipFileSystem {
public:
    class MemoryFile final : public ZipOutputFile {
    public:
        explicit MemoryFile(std::string& data) : data_(data) {}
        bool write(const void* bytes, std::size_t count) override
        {
            data_.append(static_cast<const char*>(bytes), count);
            return true;
        }

    private:
        // Refers to a string inside the recorder's map. Inserting into a std::map leaves
        // references to other elements valid, so a file stays usable while more are created; the
        // recorder must outlive it.
        std::string& data_;
    };

    bool createDirectory(const String& path) override
    {
        directories.push_back(path.str());
        return true;
    }
    std::unique_ptr<ZipOutputFile> createFile(const String& path) override
    {
        // Enters the path at once, so a file that gets no bytes still counts in files.size(), and
        // creating a path again starts it empty.
        files[path.str()].clear();
        return std::make_unique<MemoryFile>(files[path.str()]);
    }
    bool setTimes(const String& path, const ZipFileTimes& value) override
    {
        times[path.str()] = value;
        return true;
    }
    bool setAttributes(const String& path, std::uint32_t value) override
    {
        attributes[path.str()] = value;
        return true;
    }
    std::int64_t localTimeToUtc(const ZipLocalTime& time) override
    {
        // The answer is the same for each time, so the test doesn't depend on the time zone of the
        // machine and can recognise a time that came through here.
        localTimes.push_back(time);
        return 1234567;
    }
    String oemToNarrow(const String& name) override
    {
        oemNames.push_back(name.str());
        for (const char c : name.view()) {
            // The cast matters where plain char is signed: byte 0x82 would be -126 there and never
            // reach 0x80. One such byte replaces the whole name; pure ASCII names come back
            // unchanged.
            if (static_cast<unsigned char>(c) >= 0x80)
                return String("converted.txt");
        }
        return name;
    }

    std::vector<std::string> directories;
    std::map<std::string, std::string> files;
    std::map<std::string, ZipFileTimes> times;
    std::map<std::string, std::uint32_t> attributes;
    std::vector<ZipLocalTime> localTimes;
    std::vector<std::string> oemNames;
};

// Spells a path the way the recorder receives it: "sub/dir" becomes dest, sub and dir joined by
// kPathSeparator. The destination is passed as plain "dest", so the extractor adds the first
// separator itself.
std::string under(const char* relative)
{
    std::string path = std::string("dest") + kPathSeparator;
    for (const char* c = relative; *c; ++c)
        path += *c == '/' ? kPathSeparator : *c;
    return path;
}

TEST(ZipExtractorMetadata, ExtendedTimeStampsAndReadOnlyBitOfAZipArchive)
{
    RecordingFileSystem recorder;
    ZipExtractor extractor(recorder);
    std::vector<String> written;
    ASSERT_TRUE(extractor.extractAll(fixture("zip-tree.zip").c_str(), "dest", &written));
    std::vector<std::string> writtenPaths;
    for (const String& path : written)
        writtenPaths.push_back(path.str());
    EXPECT_EQ((std::vector<std::string>{under("top.txt"), under("stored.bin"), under("sub/dir/nested.txt"),
                                        under("readonly.txt")}),
              writtenPaths);
    // A parent is asked for before its child, and paths come again for later entries, so
    // createDirectory has to succeed for a directory that exists. dest itself is not asked for.
    EXPECT_EQ((std::vector<std::string>{under("sub"), under("sub"), under("sub/dir"), under("sub"),
                                        under("sub/dir"), under("emptydir")}),
              recorder.directories); // each entry creates its own path
    const ZipFileTimes& top = recorder.times.at(under("top.txt"));
    EXPECT_EQ(1600000000, top.modified);
    EXPECT_EQ(1600000100, top.accessed);
    EXPECT_FALSE(top.hasCreated);
    EXPECT_TRUE(recorder.localTimes.empty());
    EXPECT_EQ((std::map<std::string, std::uint32_t>{{under("readonly.txt"), 0x01}}), recorder.attributes);
    EXPECT_TRUE(recorder.oemNames.empty()); // made on Unix: names are taken as they are
}

TEST(ZipExtractorMetadata, NothingIsWrittenBeyondAnEntrysStatedSize)
{
    // top.txt (600 bytes, deflated) with its size in the central directory forged down to 100.
    std::string archive;
    ASSERT_TRUE(readWholeFile(fixture("zip-tree.zip").c_str(), archive));
    // Walks the central headers by signature. A header's name begins 46 bytes in, after the fixed
    // fields; its unpacked size is the four little-endian bytes from 24.
    std::size_t central = archive.find("PK\x01\x02");
    while (central != std::string::npos && archive.compare(central + 46, 7, "top.txt") != 0)
        central = archive.find("PK\x01\x02", central + 4);
    ASSERT_NE(std::string::npos, central);
    // Guards the forgery: 600 is 88 + 256 * 2. If the fixture changed, the test would stop here
    // rather than patch the wrong bytes.
    ASSERT_EQ(600u, static_cast<unsigned char>(archive[central + 24]) +
                        256u * static_cast<unsigned char>(archive[central + 25]));
    archive[central + 24] = 100;
    archive[central + 25] = 0;
    ScratchDirectory directory("forged");
    const String forged = directory / "forged.zip";
    {
        File out;
        ASSERT_EQ(1, out.open(forged.c_str(), FileMode::WriteCreate));
        ASSERT_EQ(1, out.write(archive.data(), archive.size()));
    }
    RecordingFileSystem recorder;
    ZipExtractor extractor(recorder);
    EXPECT_FALSE(extractor.extractAll(forged.c_str(), "dest"));
    // at() throws if the file was never created. How much of it is written is left open, up to the
    // 100 bytes stated.
    EXPECT_LE(recorder.files.at(under("top.txt")).size(), 100u);
    EXPECT_EQ(repeated("nested\n", 30), recorder.files.at(under("sub/dir/nested.txt"))); // the others
}

TEST(ZipExtractorMetadata, DosTimesAndAttributeBitsOfAnMsDosArchive)
{
    RecordingFileSystem recorder;
    ZipExtractor extractor(recorder);
    ASSERT_TRUE(extractor.extractAll(fixture("python-methods.zip").c_str(), "dest"));
    // Five entries, five conversions: one result serves as both the modified and the accessed time
    // of an entry, as the checks of plain.txt show.
    ASSERT_EQ(5u, recorder.localTimes.size());
    const ZipLocalTime& local = recorder.localTimes[0];
    EXPECT_EQ((std::vector<int>{2020, 5, 17, 10, 30, 42}),
              (std::vector<int>{local.year, local.month, local.day, local.hour, local.minute, local.second}));
    const ZipFileTimes& plain = recorder.times.at(under("plain.txt"));
    EXPECT_EQ(1234567, plain.modified);
    EXPECT_EQ(1234567, plain.accessed);
    EXPECT_FALSE(plain.hasCreated);
    // The archive bit alone (0x20) is not applied; hidden with archive is.
    EXPECT_EQ((std::map<std::string, std::uint32_t>{{under("hidden.txt"), 0x22}}), recorder.attributes);
    // The UTF-8 name is not taken for OEM text; the four ASCII names are.
    EXPECT_EQ(4u, recorder.oemNames.size());
}

TEST(ZipExtractorMetadata, NamesFromMsDosHostsAreConvertedFromTheOemCodePage)
{
    RecordingFileSystem recorder;
    ZipExtractor extractor(recorder);
    ASSERT_TRUE(extractor.extractAll(fixture("dos-name.zip").c_str(), "dest"));
    // The name reaches the converter with its raw byte 0x82, and the file is then found under the
    // converter's answer, not under the stored name.
    EXPECT_EQ((std::vector<std::string>{"caf\x82.txt"}), recorder.oemNames);
    EXPECT_EQ("name in the OEM code page\n", recorder.files.at(under("converted.txt")));
}

TEST(ZipExtractorLimits, ArchivesThatClaimMoreThanTheyHoldWriteNothing)
{
    const std::string text = repeated("update data ", 20);
    // text is 12 * 20 = 240 bytes, so a local header, name and data take 275, and the second local
    // header starts at offset 275.
    const std::uint32_t localSize = 30 + 5 + static_cast<std::uint32_t>(text.size()); // "file0" + data
    // Third row: the data of a.txt starts at 35 and claims 275 + 35 = 310 packed bytes, so it runs
    // to 345, past the second header at 275 and 35 bytes into the data of b.txt at 310. Fourth
    // row: the archive is 2 * 275 + 2 * 51 + 22 = 674 bytes, which allows 2696; the claims are
    // 4096 + 240 = 4336.
    const struct {
        const char* what;
        std::vector<CentralRecord> central;
        bool result;
    } cases[] = {
        {"each entry its own data", {{"a.txt", 0}, {"b.txt", 1}}, true},
        {"two entries share one stream", {{"a.txt", 0}, {"b.txt", 0}}, false},
        {"one entry's data holds the next entry", {{"a.txt", 0, localSize + 30 + 5}, {"b.txt", 1}}, false},
        {"more than four times the archive", {{"a.txt", 0, 0, 4 * 1024}, {"b.txt", 1}}, false},
    };
    for (const auto& c : cases) {
        const std::string archive = handMadeArchive({text, text}, c.central);
        RecordingFileSystem recorder;
        ZipExtractor extractor(recorder);
        EXPECT_EQ(c.result, extractor.extractArchive(reinterpret_cast<const unsigned char*>(archive.data()),
                                                     archive.size(), "dest"))
            << c.what;
        // A refused archive must leave no file at all, not even an empty one, so the claims have
        // to be judged before the first createFile.
        EXPECT_EQ(c.result ? 2u : 0u, recorder.files.size()) << c.what;
    }

    // A real archive whose entry unpacks to ten times the archive's size.
    ScratchDirectory directory("ratio");
    ZipExtractor extractor;
    EXPECT_FALSE(extractor.extractAll(fixture("libarchive-pr2949-test_read_format_zip_implode.zip").c_str(),
                                      (directory / "").c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST(ZipExtractorLimits, FourTimesTheArchiveUpToOneGibibyte)
{
    // 256 MiB is the point where four times the size meets the cap exactly. For 5 GiB the product
    // is 20 GiB, which is 0 in 32 bits, so the arithmetic has to be 64 bits wide.
    const struct {
        std::uint64_t archive;
        std::uint64_t limit;
    } cases[] = {
        {0, 0},
        {1000, 4000},
        {std::uint64_t{256} << 20, std::uint64_t{1} << 30},
        {std::uint64_t{300} << 20, std::uint64_t{1} << 30},
        {std::uint64_t{5} << 30, std::uint64_t{1} << 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.limit, ZipExtractor::unpackedLimit(c.archive)) << c.archive;
}

// Counts what the decoder produces.
class CountingSink final : public ByteSink {
public:
    // Returning true lets the decoder run on, so it must stop at the requested size by itself.
    bool put(const unsigned char*, std::size_t count) override
    {
        total += count;
        return true;
    }
    std::size_t total = 0;
};

TEST(ImplodeDecoder, DecodesAnEntryThatUnpacksToTenTimesItsArchive)
{
    // I.BIN: 2048 bytes from 89 at offset 30 + 5 (name). The archive itself is refused for that
    // ratio, so the decoder is checked on its own.
    std::string archive;
    ASSERT_TRUE(
        readWholeFile(fixture("libarchive-pr2949-test_read_format_zip_implode.zip").c_str(), archive));
    const std::string data = archive.substr(35, 89);
    std::string output;
    class StringSink final : public ByteSink {
    public:
        explicit StringSink(std::string& out) : out_(out) {}
        bool put(const unsigned char* bytes, std::size_t count) override
        {
            out_.append(reinterpret_cast<const char*>(bytes), count);
            return true;
        }

    private:
        std::string& out_;
    } sink(output);
    ASSERT_TRUE(ImplodeDecoder::decode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0,
                                       2048, sink));
    EXPECT_EQ(0x8314ddd9u, crcOf(output));
}

TEST(ImplodeDecoder, SurvivesEveryDamagedByte)
{
    // HEADER.TXT of the 4 KB / two-tree archive: 555 compressed bytes at offset 30 + 10 (name).
    std::string archive;
    ASSERT_TRUE(readWholeFile(fixture("imploding-4Kdict-2trees.zip").c_str(), archive));
    std::string data = archive.substr(40, 555);
    CountingSink intact;
    ASSERT_TRUE(ImplodeDecoder::decode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0,
                                       818, intact));
    EXPECT_EQ(818u, intact.total);
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::string damaged = data;
        // XOR with a nonzero mask changes the byte whatever its value, and the fresh copy keeps
        // the damage to one byte per round.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        CountingSink sink;
        const bool result = ImplodeDecoder::decode(reinterpret_cast<const unsigned char*>(damaged.data()),
                                                   damaged.size(), 0, 818, sink);
        // Damage may still decode to 818 wrong bytes, as the decoder is given no checksum to
        // compare. Success therefore promises the full count and not the right content; failure
        // may come after fewer bytes.
        if (result) {
            EXPECT_EQ(818u, sink.total) << i;
        }
        EXPECT_LE(sink.total, 818u) << i; // never more than asked for
    }
    CountingSink truncated;
    EXPECT_FALSE(
        ImplodeDecoder::decode(reinterpret_cast<const unsigned char*>(data.data()), 300, 0, 818, truncated));
}

} // namespace
} // namespace nivo
