// The Windows layer of the extraction: attribute bits and local DOS times.
#include "update/zip_extractor.h"

#include "scratch_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace nivo {
namespace {

TEST(ZipExtractorWindows, AppliesHiddenAttributeAndLocalDosTime)
{
    fakes::ScratchDirectory directory("attributes");
    ZipExtractor extractor;
    const std::string archive = std::string(NIVO_SOURCE_DIR) + "/tests/fixtures/zip/python-methods.zip";
    ASSERT_TRUE(extractor.extractAll(archive.c_str(), (directory / "").c_str()));

    const DWORD hidden = GetFileAttributesA((directory / "hidden.txt").c_str());
    // 0x27 keeps the read-only, hidden, system and archive bits and ignores others that a file
    // system may set. If the file were missing, the call would return all ones and the masked
    // value would be 0x27, not the expected 0x22.
    EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, hidden & 0x27);
    const DWORD plain = GetFileAttributesA((directory / "plain.txt").c_str());
    EXPECT_EQ(0u, plain & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));

    // The DOS time 2020-05-17 10:30:42 is local time.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA((directory / "plain.txt").c_str(), GetFileExInfoStandard, &data));
    FILETIME local{};
    SYSTEMTIME shown{};
    // This call applies the offset in force now, not that of May 2020, so in a zone with daylight
    // saving the digits match only if the extractor converts by the same rule.
    ASSERT_TRUE(FileTimeToLocalFileTime(&data.ftLastWriteTime, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &shown));
    EXPECT_EQ(2020, shown.wYear);
    EXPECT_EQ(5, shown.wMonth);
    EXPECT_EQ(17, shown.wDay);
    EXPECT_EQ(10, shown.wHour);
    EXPECT_EQ(30, shown.wMinute);
    EXPECT_EQ(42, shown.wSecond);
}

} // namespace
} // namespace nivo
