#pragma once
// A fresh directory below the system's temporary folder, removed with everything in it at the end.
#include "base/file.h"
#include "base/string.h"

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

namespace nivo::fakes {

class ScratchDirectory {
public:
    explicit ScratchDirectory(const char* tag)
    {
        static std::atomic<int> serial{0};
        static const unsigned run = std::random_device{}();
        path_ = std::filesystem::temp_directory_path() /
                ("nivo-" + std::string(tag) + "-" + std::to_string(run) + "-" + std::to_string(++serial));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }

    ~ScratchDirectory()
    {
        // Read-only files cannot be removed on Windows until they are writable again.
        std::error_code ignored;
        for (const auto& item : std::filesystem::recursive_directory_iterator(path_, ignored))
            std::filesystem::permissions(item.path(), std::filesystem::perms::all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The narrow path of `relative` ('/' separated) below the directory, with a trailing separator
    // when `relative` ends in '/'.
    String operator/(const char* relative) const
    {
        String result(path_.string().c_str());
        result.appendChar(kPathSeparator);
        for (const char* c = relative; *c; ++c)
            result.appendChar(*c == '/' ? kPathSeparator : *c);
        return result;
    }

private:
    std::filesystem::path path_;
};

} // namespace nivo::fakes
