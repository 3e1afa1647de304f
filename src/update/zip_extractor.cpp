// The archive is mapped whole and read through its central directory (local headers only give the
// data's start and the extended time stamps). Names are checked before anything is written: an update
// archive must not place files outside the program's directory.
#include "update/zip_extractor.h"

#include "base/byte_order.h"
#include "base/code_page.h"
#include "base/file.h"
#include "update/implode_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace nivo {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kExtendedTimeStampId = 0x5455;

enum Method : std::uint16_t { Stored = 0, Imploded = 6, Deflated = 8 };
enum Host : unsigned { MsDos = 0, Os2Hpfs = 6, WindowsNtfs = 11 };

struct Entry {
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localOffset = 0;
    std::string_view rawName;
    std::string_view centralExtra;
};

// A read-only view of the whole archive.
class Archive {
public:
    Archive(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // Finds the end record; false for a damaged, split or ZIP64 archive.
    bool open()
    {
        if (size_ < kEndSize)
            return false;
        const std::size_t lowest = size_ - kEndSize > 0xFFFF ? size_ - kEndSize - 0xFFFF : 0;
        for (std::size_t pos = size_ - kEndSize + 1; pos-- > lowest;) {
            const unsigned char* end = data_ + pos;
            if (littleEndian32(end) != kEndSignature)
                continue;
            if (littleEndian16(end + 4) != 0 || littleEndian16(end + 6) != 0 ||
                littleEndian16(end + 8) != littleEndian16(end + 10))
                return false;
            count_ = littleEndian16(end + 10);
            next_ = littleEndian32(end + 16);
            return next_ <= pos;
        }
        return false;
    }

    int entryCount() const { return count_; }

    // Reads the next central-directory record; false when it is damaged.
    bool next(Entry& entry)
    {
        if (next_ > size_ || size_ - next_ < kCentralSize)
            return false;
        const unsigned char* p = data_ + next_;
        if (littleEndian32(p) != kCentralSignature)
            return false;
        const std::size_t nameLength = littleEndian16(p + 28);
        const std::size_t extraLength = littleEndian16(p + 30);
        const std::size_t recordLength = kCentralSize + nameLength + extraLength + littleEndian16(p + 32);
        if (size_ - next_ < recordLength)
            return false;
        entry.madeBy = littleEndian16(p + 4);
        entry.flags = littleEndian16(p + 8);
        entry.method = littleEndian16(p + 10);
        entry.dosTime = littleEndian16(p + 12);
        entry.dosDate = littleEndian16(p + 14);
        entry.crc = littleEndian32(p + 16);
        entry.compressedSize = littleEndian32(p + 20);
        entry.size = littleEndian32(p + 24);
        entry.externalAttributes = littleEndian32(p + 38);
        entry.localOffset = littleEndian32(p + 42);
        entry.rawName = bytes(p + kCentralSize, nameLength);
        entry.centralExtra = bytes(p + kCentralSize + nameLength, extraLength);
        next_ += recordLength;
        return true;
    }

    // The entry's compressed data and the local header's extra field; false when they lie outside.
    bool data(const Entry& entry, const unsigned char*& start, std::string_view& localExtra) const
    {
        const std::size_t offset = entry.localOffset;
        if (offset > size_ || size_ - offset < kLocalSize ||
            littleEndian32(data_ + offset) != kLocalSignature)
            return false;
        const std::size_t nameLength = littleEndian16(data_ + offset + 26);
        const std::size_t extraLength = littleEndian16(data_ + offset + 28);
        const std::size_t dataOffset = offset + kLocalSize + nameLength + extraLength;
        if (dataOffset > size_ || size_ - dataOffset < entry.compressedSize)
            return false;
        start = data_ + dataOffset;
        localExtra = bytes(data_ + offset + kLocalSize + nameLength, extraLength);
        return true;
    }

    // The bytes an entry occupies, from its local header to the end of its data; false when they lie
    // outside the archive.
    bool extent(const Entry& entry, std::size_t& begin, std::size_t& end) const
    {
        const unsigned char* start = nullptr;
        std::string_view localExtra;
        if (!data(entry, start, localExtra))
            return false;
        begin = entry.localOffset;
        end = static_cast<std::size_t>(start - data_) + entry.compressedSize;
        return true;
    }

    std::size_t size() const { return size_; }

private:
    static std::string_view bytes(const unsigned char* p, std::size_t count)
    {
        return {reinterpret_cast<const char*>(p), count};
    }

    const unsigned char* data_;
    std::size_t size_;
    int count_ = 0;
    std::size_t next_ = 0;
};

// Writes through to the output file, keeping the CRC-32 and the count of what was written. Data
// beyond the entry's stated size is refused: such an entry fails anyway, and a forged one must not
// fill the disk first.
class CheckingSink final : public ByteSink {
public:
    CheckingSink(ZipOutputFile& file, std::uint64_t limit) : file_(file), limit_(limit) {}

    bool put(const unsigned char* bytes, std::size_t count) override
    {
        if (count == 0)
            return true;
        if (count > limit_ - written_)
            return false;
        crc_ = crc32(crc_, bytes, static_cast<uInt>(count));
        written_ += count;
        return file_.write(bytes, count);
    }

    std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
    std::uint64_t written() const { return written_; }

private:
    ZipOutputFile& file_;
    std::uint64_t limit_;
    uLong crc_ = crc32(0, nullptr, 0);
    std::uint64_t written_ = 0;
};

bool inflateRaw(const unsigned char* input, std::size_t inputSize, ByteSink& sink)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(input); // zlib's old interface lacks const; it only reads
    stream.avail_in = static_cast<uInt>(inputSize);
    std::vector<unsigned char> buffer(32768);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - stream.avail_out;
        if ((status == Z_OK || status == Z_STREAM_END) && !sink.put(buffer.data(), produced))
            status = Z_DATA_ERROR;
        if (status == Z_OK && produced == 0 && stream.avail_in == 0)
            status = Z_DATA_ERROR; // the input ended before the stream did
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

bool decompress(const Entry& entry, const unsigned char* data, ByteSink& sink)
{
    switch (entry.method) {
    case Stored:
        return sink.put(data, entry.compressedSize);
    case Deflated:
        return inflateRaw(data, entry.compressedSize, sink);
    case Imploded:
        return ImplodeDecoder::decode(data, entry.compressedSize, entry.flags, entry.size, sink);
    default:
        return false;
    }
}

// The extended time-stamp field: a flag byte, then the present times (modification 1, access 2,
// creation 4) as signed 32-bit seconds since 1970 UTC. False when the field is missing.
bool readExtendedTimes(std::string_view extra, ZipFileTimes& times)
{
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t left = extra.size();
    while (left >= 4) {
        const std::uint16_t id = littleEndian16(p);
        const std::size_t length = littleEndian16(p + 2);
        if (length > left - 4)
            return false;
        if (id == kExtendedTimeStampId && length >= 5 && (p[4] & 1)) {
            const unsigned flags = p[4];
            std::size_t at = 5;
            auto take = [&](std::int64_t& value) {
                if (at + 4 > 4 + length)
                    return false;
                value = static_cast<std::int32_t>(littleEndian32(p + at));
                at += 4;
                return true;
            };
            if (!take(times.modified))
                return false;
            times.accessed = times.modified;
            if (flags & 2)
                take(times.accessed);
            times.hasCreated = (flags & 4) && take(times.created);
            return true;
        }
        p += 4 + length;
        left -= 4 + length;
    }
    return false;
}

// A file of the platform, through File.
class PlainOutputFile final : public ZipOutputFile {
public:
    bool open(const char* path)
    {
        deleteFile(path); // a read-only or hidden file in the way is replaced, not written through
        return file_.open(path, FileMode::WriteCreate) != 0;
    }
    bool write(const void* bytes, std::size_t count) override { return file_.write(bytes, count) != 0; }

private:
    File file_;
};

} // namespace

std::unique_ptr<ZipOutputFile> ZipFileSystem::createFile(const String& path)
{
    auto file = std::make_unique<PlainOutputFile>();
    if (!file->open(path.c_str()))
        return nullptr;
    return file;
}

class ZipExtraction {
public:
    ZipExtraction(ZipFileSystem& fileSystem, const char* destination, std::vector<String>* written)
        : fileSystem_(fileSystem), destination_(destination), written_(written)
    {
        destination_.appendIfMissing(kPathSeparator);
    }

    // True when the entry was written as stored; false when it was skipped or failed.
    bool extract(const Archive& archive, const Entry& entry)
    {
        std::vector<String> pieces;
        bool isDirectory = false;
        if (!splitName(entryName(entry), pieces, isDirectory))
            return false;
        if (!isDirectory && ((entry.flags & kEncryptedFlag) || !isKnownMethod(entry.method)))
            return false; // no password is ever supplied; other methods are not supported
        const unsigned char* data = nullptr;
        std::string_view localExtra;
        if (!isDirectory && !archive.data(entry, data, localExtra))
            return false;
        const std::size_t directories = isDirectory ? pieces.size() : pieces.size() - 1;
        String path(destination_);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                path.appendChar(kPathSeparator);
            path.append(pieces[i]);
            if (i < directories && !fileSystem_.createDirectory(path))
                return false;
        }
        if (isDirectory)
            return true;
        const bool written = writeFile(path, entry, data);
        return restoreMetadata(path, entry, localExtra) && written;
    }

private:
    static bool isKnownMethod(std::uint16_t method)
    {
        return method == Stored || method == Deflated || method == Imploded;
    }

    // Names made on MS-DOS, OS/2 or early Windows NT hosts are in the OEM code page.
    String entryName(const Entry& entry)
    {
        String raw(entry.rawName);
        if (entry.flags & kUtf8NameFlag)
            return String(utf8ToNarrow(entry.rawName));
        const unsigned host = entry.madeBy >> 8;
        const unsigned version = entry.madeBy & 0xFF;
        if (host == MsDos || host == Os2Hpfs || (host == WindowsNtfs && version < 50))
            return fileSystem_.oemToNarrow(raw);
        return raw;
    }

    // Splits the name at '/' and '\\', dropping empty and "." pieces. Rejects names that would land
    // outside the destination: absolute paths, drive letters (any colon) and ".." pieces.
    static bool splitName(const String& name, std::vector<String>& pieces, bool& isDirectory)
    {
        const char first = name.at(0);
        if (name.empty() || first == '/' || first == '\\' || name.find(':') != String::npos)
            return false;
        String piece;
        bool separatorLast = false;
        for (std::size_t i = 0; i <= name.length();) {
            const std::size_t step = i < name.length() ? charLength(name.c_str() + i) : 1;
            const char c = name.at(i);
            if (c == '\0' && i < name.length())
                return false; // a NUL inside the stored name
            if (step == 1 && (c == '/' || c == '\\' || c == '\0')) {
                if (piece.equals(".."))
                    return false;
                if (!piece.empty() && !piece.equals("."))
                    pieces.push_back(piece);
                isDirectory = c == '\0' && separatorLast;
                separatorLast = true;
                piece.clear();
            } else {
                piece.append(name.c_str() + i, step);
                separatorLast = false;
            }
            i += step;
        }
        return !pieces.empty();
    }

    bool writeFile(const String& path, const Entry& entry, const unsigned char* data)
    {
        std::unique_ptr<ZipOutputFile> file = fileSystem_.createFile(path);
        if (!file)
            return false;
        if (written_)
            written_->push_back(path);
        CheckingSink sink(*file, entry.size);
        const bool decoded = decompress(entry, data, sink);
        file.reset();
        return decoded && sink.written() == entry.size && sink.crc() == entry.crc;
    }

    bool restoreMetadata(const String& path, const Entry& entry, std::string_view localExtra)
    {
        ZipFileTimes times;
        if (!readExtendedTimes(localExtra, times) && !readExtendedTimes(entry.centralExtra, times)) {
            const ZipLocalTime local{(entry.dosDate >> 9) + 1980, (entry.dosDate >> 5) & 0x0F,
                                     entry.dosDate & 0x1F,        entry.dosTime >> 11,
                                     (entry.dosTime >> 5) & 0x3F, (entry.dosTime & 0x1F) * 2};
            times.modified = times.accessed = fileSystem_.localTimeToUtc(local);
        }
        bool result = times.modified < 0 || fileSystem_.setTimes(path, times);
        const std::uint32_t attributes = entry.externalAttributes & 0x7F;
        if ((attributes & 0x5F) && !fileSystem_.setAttributes(path, attributes))
            result = false;
        return result;
    }

    ZipFileSystem& fileSystem_;
    String destination_;
    std::vector<String>* written_;
};

namespace {

// Reads the whole central directory; false when it is damaged.
bool readDirectory(Archive archive, std::vector<Entry>& entries)
{
    entries.resize(static_cast<std::size_t>(archive.entryCount()));
    return std::all_of(entries.begin(), entries.end(), [&](Entry& entry) { return archive.next(entry); });
}

// Entries that share bytes let one stored stream unpack many times over (and no archiver makes
// them); the total an archive claims is capped so that a small download cannot fill the disk. The
// sizes are binding: CheckingSink writes no byte beyond an entry's stated size.
bool isPlausibleLayout(const Archive& archive, const std::vector<Entry>& entries)
{
    std::uint64_t unpacked = 0;
    std::vector<std::pair<std::size_t, std::size_t>> extents;
    for (const Entry& entry : entries) {
        unpacked += entry.size;
        std::size_t begin = 0;
        std::size_t end = 0;
        if (archive.extent(entry, begin, end)) // one that lies outside fails on its own
            extents.emplace_back(begin, end);
    }
    if (unpacked > ZipExtractor::unpackedLimit(archive.size()))
        return false;
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].first < extents[i - 1].second)
            return false;
    }
    return true;
}

} // namespace

ZipExtractor::ZipExtractor() : ownFileSystem_(makePlatformZipFileSystem()), fileSystem_(ownFileSystem_.get())
{
}

ZipExtractor::~ZipExtractor() = default;

bool ZipExtractor::extractAll(const char* archivePath, const char* destination, std::vector<String>* written)
{
    File file;
    if (!fileSystem_ || !file.open(archivePath, FileMode::Read))
        return false;
    const std::int64_t size = file.size();
    const auto* data = static_cast<const unsigned char*>(file.map());
    if (!data || size <= 0)
        return false;
    return extractArchive(data, static_cast<std::size_t>(size), destination, written);
}

bool ZipExtractor::extractArchive(const unsigned char* data, std::size_t size, const char* destination,
                                  std::vector<String>* written)
{
    try {
        Archive archive(data, size);
        std::vector<Entry> entries;
        if (!fileSystem_ || !archive.open() || !readDirectory(archive, entries) ||
            !isPlausibleLayout(archive, entries))
            return false;
        ZipExtraction extraction(*fileSystem_, destination, written);
        bool result = true;
        for (const Entry& entry : entries) {
            if (!extraction.extract(archive, entry))
                result = false;
        }
        return result;
    } catch (const std::bad_alloc&) {
        return false; // memory ran out: files written so far stay
    }
}

} // namespace nivo
