/*
 * Checks the pcap reader against files built byte by byte. The helpers put together a file header
 * and records in either byte order, join them with + and write them to a scratch directory, where
 * the reader opens them by path. One test reads well-formed files to their end; the other cuts or
 * falsifies them and checks the error and how many records came before it.
 */
#include "capture/pcap_file.h"

#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace nivo {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMicroseconds = 0xA1B2C3D4;
constexpr std::uint32_t kNanoseconds = 0xA1B23C4D;

void put32(Bytes& out, std::uint32_t value, bool bigEndian)
{
    // Little-endian takes the low byte first: 0xA1B2C3D4 becomes D4 C3 B2 A1, and big-endian A1 B2
    // C3 D4.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

Bytes fileHeader(bool bigEndian, std::uint32_t magic, std::uint32_t linkType)
{
    Bytes out;
    put32(out, magic, bigEndian);
    // Pads from the 4 bytes of the magic to 20, where the link type goes; the header then has its
    // full 24 bytes.
    out.resize(20, 0); // version, time zone, accuracy and snapshot length: not read
    put32(out, linkType, bigEndian);
    return out;
}

// A record header claiming `captured` bytes, followed by `bytes`.
Bytes record(bool bigEndian, std::uint32_t seconds, std::uint32_t captured, std::uint32_t wireLength,
             const Bytes& bytes)
{
    Bytes out;
    put32(out, seconds, bigEndian);
    put32(out, 123456, bigEndian);
    put32(out, captured, bigEndian);
    put32(out, wireLength, bigEndian);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The left side is a copy, so shared pieces such as header and whole stay unchanged when cases are
// built from them.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each call overwrites the same file. The temporary stream is closed at the end of its statement,
// so the contents are complete before a reader gets the path.
std::string written(const fakes::ScratchDirectory& folder, const Bytes& contents)
{
    const std::string path = (folder / "capture.pcap").str();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    return path;
}

} // namespace

TEST(PcapFileReader, ReadsBothByteOrdersAndBothTimeResolutions)
{
    fakes::ScratchDirectory folder("pcap");
    for (const bool bigEndian : {false, true}) {
        for (const std::uint32_t magic : {kMicroseconds, kNanoseconds}) {
            // The top bits of the link type field carry a check sequence length, not the type.
            const Bytes file = fileHeader(bigEndian, magic, 0x10000001) +
                               record(bigEndian, 7, 3, 60, {0xAA, 0xBB, 0xCC}) +
                               record(bigEndian, 0x12345678, 0, 0, {});
            PcapFileReader reader(written(folder, file));
            const std::string label = (bigEndian ? "big " : "little ") + std::to_string(magic);
            EXPECT_EQ(PcapError::None, reader.error()) << label;
            EXPECT_EQ(kLinkTypeEthernet, reader.linkType()) << label;
            PcapRecord read;
            ASSERT_TRUE(reader.next(read)) << label;
            EXPECT_EQ(7u, read.seconds) << label;
            EXPECT_EQ((Bytes{0xAA, 0xBB, 0xCC}), read.bytes) << label;
            ASSERT_TRUE(reader.next(read)) << label;
            // Four different bytes, so any mix-up of their order would show.
            EXPECT_EQ(0x12345678u, read.seconds) << label;
            EXPECT_TRUE(read.bytes.empty()) << label;
            EXPECT_FALSE(reader.next(read)) << label;
            // next() returns false for the end of the file and for damage alike; only error()
            // tells them apart.
            EXPECT_EQ(PcapError::None, reader.error()) << label;
        }
    }
}

TEST(PcapFileReader, StopsAtDamageAndSaysWhy)
{
    const Bytes header = fileHeader(false, kMicroseconds, kLinkTypeEthernet);
    const Bytes whole = record(false, 1, 2, 2, {1, 2});
    // The damaged records claim more than the file holds: 4 bytes with 2 present, or 0xFFFFFFFF
    // with none. A file header cut to 20 of its 24 bytes is not taken for pcap at all, while a
    // file that ends right after the header is valid and empty.
    const struct {
        const char* what;
        Bytes file;
        PcapError error;
        std::size_t records; // read before the error
    } cases[] = {
        {"no records", header, PcapError::None, 0},
        {"cut file header", Bytes(header.begin(), header.begin() + 20), PcapError::NotPcap, 0},
        {"empty file", {}, PcapError::NotPcap, 0},
        {"another format", Bytes{0x0A, 0x0D, 0x0D, 0x0A} + Bytes(20, 0), PcapError::NotPcap, 0},
        {"cut record header", header + whole + Bytes(5, 0), PcapError::CutRecord, 1},
        {"cut record", header + whole + record(false, 2, 4, 4, {1, 2}), PcapError::CutRecord, 1},
        {"length beyond any file", header + record(false, 2, 0xFFFFFFFF, 4, {}), PcapError::CutRecord, 0},
    };
    fakes::ScratchDirectory folder("pcap");
    for (const auto& c : cases) {
        PcapFileReader reader(written(folder, c.file));
        std::size_t records = 0;
        PcapRecord read;
        while (reader.next(read))
            ++records;
        EXPECT_EQ(c.error, reader.error()) << c.what;
        EXPECT_EQ(c.records, records) << c.what;
        EXPECT_FALSE(reader.next(read)) << c.what; // the error is final
    }
    // Opening fails in the constructor, which reports it through error().
    EXPECT_EQ(PcapError::CannotOpen, PcapFileReader((folder / "missing.pcap").str()).error());
}

} // namespace nivo
