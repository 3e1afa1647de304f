// Inputs the fuzz target once tripped over, run through the same entry on every test run (under
// AddressSanitizer in the linux build): none may read past its buffer, and a cut header charges nothing.
#include "fuzz/classifier_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nivo {

TEST(FuzzRegression, KeptInputsRunCleanly)
{
    const std::filesystem::path folder = std::string(NIVO_SOURCE_DIR) + "/tests/fixtures/fuzz";
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".bin")
            inputs.push_back(entry.path());
    }
    ASSERT_FALSE(inputs.empty());
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        fuzzing::Engine engine;
        fuzzing::runInput(engine, data.data(), data.size());
        if (path.filename().string().find("-cut") != std::string::npos) {
            EXPECT_TRUE(engine.object->items.isEmpty()) << path.filename();
        }
    }
}

} // namespace nivo
