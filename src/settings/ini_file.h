#pragma once
// IniFile: our own reader/writer of the initialisation-file format the Windows private-profile
// functions use ("[Section]" lines, "key=value" lines, names compared ignoring case). Linux uses it in
// place of those functions; each call reads or rewrites the whole file, as they do.
#include <cstddef>
#include <string>
#include <vector>

namespace nivo {

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    // Like GetPrivateProfileStringA: copies the value (or `defaultValue`) into `buffer`, cut to
    // size - 1 bytes, and returns the bytes copied. With no key, copies the section's key names as a
    // double-NUL-terminated list and returns size - 2 when the list was cut.
    std::size_t getString(const char* section, const char* key, const char* defaultValue, char* buffer,
                          std::size_t size) const;
    // Like WritePrivateProfileStringA: no value deletes the key, no key deletes the section.
    int writeString(const char* section, const char* key, const char* value);
    // Like WritePrivateProfileSectionA: replaces the section's lines ("key=value" each).
    int writeSection(const char* section, const std::vector<std::string>& lines);

private:
    bool load(std::vector<std::string>& lines) const;
    bool save(const std::vector<std::string>& lines) const;

    std::string path_;
};

} // namespace nivo
