#pragma once
// Small helpers shared by the tests.
#include <filesystem>
#include <string>

namespace nivo::test {

// A full path for `name` in the test's working folder. The private-profile functions of Windows take
// a bare name to mean the Windows folder, so tests always pass full paths.
inline std::string workingPath(const std::string& name)
{
    return (std::filesystem::current_path() / name).string();
}

} // namespace nivo::test
