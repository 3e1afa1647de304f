// The first inputs of the update path's fuzz targets and every input they once tripped over
// (tests/fixtures/fuzz/TARGET/), run through the same entries on every test run (under
// AddressSanitizer in the linux build): each must keep the target's invariants.
#include "fuzz/update_path_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nivo {
namespace {

// Feeds stored input files to the fuzz targets' entry functions and expects each run to return
// true. The table in the test pairs a target with its folders, filesIn gathers their files, and
// each file is read whole and passed on as bytes. A new file in a listed folder is picked up
// without a code change.
std::vector<std::filesystem::path> filesIn(const std::vector<std::string>& folders)
{
    std::vector<std::filesystem::path> files;
    for (const std::string& folder : folders) {
        const std::filesystem::path path = std::string(NIVO_SOURCE_DIR) + "/" + folder;
        // A missing folder is skipped, so a target without kept inputs still runs its seeds.
        if (!std::filesystem::is_directory(path))
            continue;
        // Subfolders are not searched, and the order of the files is unspecified.
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file() && entry.path().extension() != ".md" &&
                entry.path().extension() != ".py")
                files.push_back(entry.path());
        }
    }
    return files;
}

TEST(UpdateFuzzRegression, SeedsAndKeptInputsKeepTheInvariants)
{
    const struct {
        const char* target;
        bool (*run)(const std::uint8_t*, std::size_t);
        std::vector<std::string> folders;
    } targets[] = {
        {"zip_extractor", fuzzing::runZipInput, {"tests/fixtures/zip", "tests/fixtures/fuzz/zip_extractor"}},
        {"xml_path", fuzzing::runXmlInput, {"fuzz/seeds/xml_path", "tests/fixtures/fuzz/xml_path"}},
        {"ip_echo_reply",
         fuzzing::runEchoReplyInput,
         {"fuzz/seeds/ip_echo_reply", "tests/fixtures/fuzz/ip_echo_reply"}},
        {"update_reply",
         fuzzing::runUpdateReplyInput,
         {"fuzz/seeds/update_reply", "tests/fixtures/fuzz/update_reply"}},
    };
    for (const auto& target : targets) {
        const std::vector<std::filesystem::path> inputs = filesIn(target.folders);
        // Without this check, a wrong folder name would leave the loop empty and the test would
        // pass unnoticed.
        EXPECT_FALSE(inputs.empty()) << target.target;
        for (const auto& path : inputs) {
            std::ifstream in(path, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration. An
            // empty file gives size 0 and possibly a null pointer.
            const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>());
            EXPECT_TRUE(target.run(data.data(), data.size())) << target.target << ": " << path.filename();
        }
    }
}

} // namespace
} // namespace nivo
