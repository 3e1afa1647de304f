// Resources and the version resource compiled into the test program (tests/fixtures/test_resources.rc).
#include "base/module.h"

#include "resource.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

namespace {

std::string resourceText(const char* name, std::uint16_t language)
{
    const ResourceData found = findResource(nullptr, "NIVOTEST", name, language);
    return found.data ? std::string(static_cast<const char*>(found.data), found.size) : "(none)";
}

} // namespace

TEST(FindResource, LanguageFallback)
{
    const struct {
        unsigned name;
        std::uint16_t language;
        const char* text;
    } cases[] = {
        {1, 0x0407, "de-DE"},                         // as asked
        {1, 0x0404, "zh-TW"},   {1, 0x0C04, "zh-TW"}, // Hong Kong: the primary language's default sublanguage
        {1, 0x0804, "zh-TW"},   {1, 0x0410, "en-GB"}, // Italian: no US English, then UK English
        {5, 0x0C09, "en"},      // Australian English finds English without a sublanguage
        {5, 0x0410, "en"},      // Italian: US English is asked for next and finds it too
        {2, 0x0410, "de only"}, // German is the last resort
        {2, 0x0804, "de only"}, {3, 0x081D, "sv only"}, // Swedish (Finland) finds Swedish (Sweden)
        {3, 0x0410, "(none)"},  {9, 0x0407, "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, resourceText(resourceId(c.name), c.language))
            << c.name << " 0x" << std::hex << c.language;
}

TEST(FindResource, TextResource)
{
    String text("old");
    ASSERT_EQ(1, loadTextResource(nullptr, resourceId(HTML_RESOURCE_TYPE), resourceId(4), text));
    EXPECT_EQ("<p>page</p>", text.str());
    EXPECT_EQ(0, loadTextResource(nullptr, resourceId(HTML_RESOURCE_TYPE), resourceId(5), text));
}

TEST(VersionResource, GermanTableFirstThenEnglish)
{
    const FileVersion version = fileVersion();
    EXPECT_EQ(2u, version.major);
    EXPECT_EQ(5u, version.minor);
    EXPECT_EQ("Nivo [2.05]", versionTitle("Nivo").str());
    EXPECT_EQ("Kavrin Nivo Tests", versionString("ProductName").str());
    EXPECT_EQ("English table", versionString("Comments").str());
    EXPECT_TRUE(versionString("LegalCopyright").empty());
}

} // namespace nivo
