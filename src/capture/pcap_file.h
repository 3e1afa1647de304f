#pragma once
// PcapFileReader: the records of a classic pcap capture file, read without libpcap so that it works on
// every platform — both byte orders, micro- and nanosecond files. The classifier tests, nivo-replay
// and the fuzz corpus seeds read their captures through it; the program itself captures live.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace nivo {

// Link types of the file header (the pcap LINKTYPE_ values).
inline constexpr std::uint32_t kLinkTypeEthernet = 1;
inline constexpr std::uint32_t kLinkTypeRaw = 101;  // IPv4 or IPv6, told apart by the version
inline constexpr std::uint32_t kLinkTypeIpv4 = 228; // IPv4 only

enum class PcapError {
    None,
    CannotOpen, // the file cannot be opened
    NotPcap,    // no classic pcap file header
    CutRecord,  // a record runs past the end of the file
};

// A short English description for messages ("" for None).
const char* describe(PcapError error);

struct PcapRecord {
    std::uint32_t seconds = 0;       // capture time, whole seconds
    std::vector<std::uint8_t> bytes; // the captured bytes
    std::uint32_t wireLength = 0;    // what the frame had on the wire (more when the capture was cut)
};

class PcapFileReader {
public:
    // Opens the file and reads its header; error() tells when that failed.
    explicit PcapFileReader(const std::string& path);
    PcapFileReader(const PcapFileReader&) = delete;
    PcapFileReader& operator=(const PcapFileReader&) = delete;

    PcapError error() const { return error_; }
    std::uint32_t linkType() const { return linkType_; }

    // The next record; false at the end of the file and at the first damage (error() then says so).
    [[nodiscard]] bool next(PcapRecord& record);

private:
    bool read(std::uint8_t* to, std::size_t count); // exactly count bytes, never past the end
    std::uint32_t field(const std::uint8_t* bytes) const;
    bool fail(PcapError error);

    std::ifstream in_;
    std::uint64_t left_ = 0; // bytes after the current position
    bool bigEndian_ = false;
    std::uint32_t linkType_ = 0;
    PcapError error_ = PcapError::None;
};

} // namespace nivo
