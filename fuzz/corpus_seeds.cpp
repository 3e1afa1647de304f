// corpus-seeds OUT_DIR CAPTURE...: the first inputs of the classifier fuzz target (scripts/fuzz.sh).
// Every frame of the Ethernet captures becomes an Ethernet II frame input ("seedNNNN") and, past its
// link header, a packet input ("seedNNNNp"), numbered across the files; two small texts start the
// port-number file parsers. Captures of other link types are skipped. Exit code 1 when a seed cannot
// be written.
#include "capture/pcap_file.h"
#include "fuzz/classifier_input.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using namespace nivo;

constexpr std::size_t kEthernetHeader = 14;

bool writeSeed(const std::string& path, std::uint8_t mode, const std::uint8_t* bytes, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.put(static_cast<char>(mode));
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool writeText(const std::string& path, std::uint8_t mode, std::string_view text)
{
    return writeSeed(path, mode, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The seeds of one capture; false when one cannot be written.
bool seedFrames(const std::string& folder, const char* capture, int& n)
{
    PcapFileReader reader(capture);
    if (reader.error() != PcapError::None || reader.linkType() != kLinkTypeEthernet)
        return true;
    PcapRecord record;
    while (reader.next(record)) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed%04d", ++n);
        const std::uint8_t* frame = record.bytes.data();
        const std::size_t length = record.bytes.size();
        if (!writeSeed(folder + name, fuzzing::kEthernetIIFrame, frame, length))
            return false;
        if (length > kEthernetHeader && !writeSeed(folder + name + "p", fuzzing::kPacket,
                                                   frame + kEthernetHeader, length - kEthernetHeader))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: corpus-seeds OUT_DIR CAPTURE...\n");
        return 2;
    }
    const std::string folder = argv[1];
    int n = 0;
    bool written = true;
    for (int i = 2; written && i < argc; ++i)
        written = seedFrames(folder, argv[i], n);
    written = written && writeText(folder + "/ports", fuzzing::kPortNumbers, "http 80/tcp\nx 1/udp # c\n") &&
              writeText(folder + "/services", fuzzing::kServiceNames, "http 80 tcp\nx 1-2 udp\n");
    if (!written) {
        std::fprintf(stderr, "corpus-seeds: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
