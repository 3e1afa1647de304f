/*
 * Reads a pcap file front to back. The constructor checks the file header and settles byte order
 * and link type, then each call of next() fills one record. left_ counts the bytes not yet read
 * and bounds each read. The first error stays and ends the reading; a file that stops exactly
 * after a record ends without one.
 */
#include "capture/pcap_file.h"

#include "base/byte_order.h"

namespace nivo {

namespace {

constexpr std::uint32_t kMicrosecondMagic = 0xA1B2C3D4;
constexpr std::uint32_t kNanosecondMagic = 0xA1B23C4D;
constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kRecordHeaderSize = 16;
// The top bits of the link type field may carry the frames' check sequence length, not the type.
constexpr std::uint32_t kLinkTypeMask = 0x03FFFFFF;

bool isMagic(std::uint32_t value)
{
    return value == kMicrosecondMagic || value == kNanosecondMagic;
}

} // namespace

const char* describe(PcapError error)
{
    switch (error) {
    case PcapError::None:
        return "";
    case PcapError::CannotOpen:
        return "cannot be opened";
    case PcapError::NotPcap:
        return "not a pcap capture file";
    case PcapError::CutRecord:
        return "a record runs past the end of the file";
    }
    return "";
}

PcapFileReader::PcapFileReader(const std::string& path) : in_(path, std::ios::binary | std::ios::ate)
{
    // The stream was opened at its end, so its position is the file size; it must go back to 0
    // before the header is read.
    const std::streamoff size = in_ ? static_cast<std::streamoff>(in_.tellg()) : -1;
    if (size < 0) {
        error_ = PcapError::CannotOpen;
        return;
    }
    in_.seekg(0);
    left_ = static_cast<std::uint64_t>(size);
    std::uint8_t header[kFileHeaderSize];
    if (!read(header, sizeof header)) {
        error_ = PcapError::NotPcap;
        return;
    }
    // The magic reveals the byte order: A1 B2 C3 D4 is big-endian, D4 C3 B2 A1 little-endian. It
    // must be settled before field() is used.
    if (isMagic(bigEndian32(header))) {
        bigEndian_ = true;
    } else if (!isMagic(littleEndian32(header))) {
        error_ = PcapError::NotPcap;
        return;
    }
    linkType_ = field(header + 20) & kLinkTypeMask;
}

bool PcapFileReader::next(PcapRecord& record)
{
    if (error_ != PcapError::None || left_ == 0)
        return false;
    std::uint8_t header[kRecordHeaderSize];
    if (!read(header, sizeof header))
        return fail(PcapError::CutRecord);
    // Checked before anything is allocated: a damaged length can be any 32-bit value.
    const std::uint32_t captured = field(header + 8);
    if (captured > left_)
        return fail(PcapError::CutRecord);
    // The fraction of a second in bytes 4 to 7 is not read, so both magics are handled alike.
    record.seconds = field(header);
    record.wireLength = field(header + 12);
    record.bytes.resize(captured);
    if (!read(record.bytes.data(), captured))
        return fail(PcapError::CutRecord);
    return true;
}

bool PcapFileReader::read(std::uint8_t* to, std::size_t count)
{
    if (count > left_)
        return false;
    // An empty record's data() may be null, so the stream is left alone.
    if (count == 0)
        return true;
    in_.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in_.gcount()) != count)
        return false;
    left_ -= count;
    return true;
}

std::uint32_t PcapFileReader::field(const std::uint8_t* bytes) const
{
    return bigEndian_ ? bigEndian32(bytes) : littleEndian32(bytes);
}

bool PcapFileReader::fail(PcapError error)
{
    error_ = error;
    return false;
}

} // namespace nivo
