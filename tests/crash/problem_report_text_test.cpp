// The problem-report dialog's sentences from version values and file paths.
#include "crash/problem_report_text.h"

#include "crash/crash_reporter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace nivo {

namespace {

// Feeds version values and paths in as strings and compares the finished sentences, without
// showing a dialog. Versions stands in for the version resource with a map that each case refills;
// fromVersion reads it once, and the resulting texts object composes the title and the request
// sentence, the latter as link markup and as plain text. The sentences about the files need no
// such object and take the two paths directly. The last test covers the search for a font height
// that fits.
class Versions : public VersionStrings {
public:
    std::map<std::string, std::string> values;
    String value(const char* name) override
    {
        // A missing name reads as empty, which is how the cases below leave out a value.
        const auto found = values.find(name);
        return found == values.end() ? String() : String(found->second.c_str());
    }
};

} // namespace

TEST(ProblemReportText, CompanyAndWebsiteFromTheVersionResource)
{
    Versions versions;
    versions.values = {{"ProductName", "Kavrin Nivo"},
                       {"CompanyName", "Kavrin"},
                       {"Comments", "Made by Kavrin [http://www.kavrin.test/nivo] since 2009"}};
    ProblemReportTexts texts = ProblemReportTexts::fromVersion(versions);
    EXPECT_EQ("Kavrin Nivo has stopped working.", texts.title().str());
    EXPECT_EQ("http://www.kavrin.test/nivo", texts.website.str());
    EXPECT_EQ("Please tell Kavrin about this problem.\n\nYou can check the website "
              "<a href=\"http://www.kavrin.test/nivo\">www.kavrin.test/nivo</a> for a newer version.",
              texts.requestLink().str());
    EXPECT_EQ(
        "Please tell Kavrin about this problem.\n\nYou can check the website 'www.kavrin.test/nivo' for a "
        "newer version.",
        texts.requestPlain().str());

    // No link in the comments: the special-build text is asked; an empty company is "us".
    versions.values = {{"Comments", "no link"}, {"SpecialBuild", "Halvo http://kavrin.test/"}};
    // The assignment above replaced the whole map, so nothing of the first case remains. A new
    // texts object is needed to see the new values.
    texts = ProblemReportTexts::fromVersion(versions);
    EXPECT_EQ("http://kavrin.test/", texts.website.str());
    EXPECT_EQ("us", texts.companyName.str());

    versions.values = {{"SpecialBuild", "Halvo"}};
    texts = ProblemReportTexts::fromVersion(versions);
    EXPECT_EQ("", texts.website.str());
    // Without a website the second sentence is dropped, and the link and plain forms are the same.
    EXPECT_EQ("Please tell us about this problem.", texts.requestLink().str());
    EXPECT_EQ("Please tell us about this problem.", texts.requestPlain().str());
    // An empty product name leaves the leading space in place.
    EXPECT_EQ(" has stopped working.", texts.title().str());
}

TEST(ProblemReportText, FileSentences)
{
    const char* dump = "C:\\Program Files\\Nivo\\Nivo_Debug.dmp";
    const char* text = "C:\\Program Files\\Nivo\\Nivo_Debug.txt";
    // The text file is named first although the dump is the first argument. The target is the full
    // path, the visible text just the file name.
    EXPECT_EQ(
        "The files <a href=\"C:\\Program Files\\Nivo\\Nivo_Debug.txt\">Nivo_Debug.txt</a> and "
        "<a href=\"C:\\Program Files\\Nivo\\Nivo_Debug.dmp\">Nivo_Debug.dmp</a> will be send. They do not "
        "contain any personal information.",
        ProblemReportTexts::filesLink(dump, text).str());
    EXPECT_EQ("The files Nivo_Debug.txt and Nivo_Debug.dmp will be send. They do not contain any personal "
              "information.",
              ProblemReportTexts::filesPlain(dump, text).str());
    // Without a dump (no debug-help library) only the text file is named.
    EXPECT_EQ(
        "The file <a href=\"C:\\Temp\\MiniDump_Debug.txt\">MiniDump_Debug.txt</a> will be send. It does not "
        "contain any personal information.",
        ProblemReportTexts::filesLink("", "C:\\Temp\\MiniDump_Debug.txt").str());
    // A null dump path counts as no dump, just like the empty string above.
    EXPECT_EQ("The file MiniDump_Debug.txt will be send. It does not contain any personal information.",
              ProblemReportTexts::filesPlain(nullptr, "C:\\Temp\\MiniDump_Debug.txt").str());

    // The name starts after the last separator of either kind, so "C:\a\x/b.txt" gives "b.txt". A
    // path ending in a separator has an empty name.
    const struct {
        const char* path;
        const char* name;
    } names[] = {{"C:\\a\\b.txt", "b.txt"}, {"C:\\a\\x/b.txt", "b.txt"}, {"b.txt", "b.txt"}, {"C:\\a\\", ""}};
    for (const auto& n : names)
        EXPECT_EQ(n.name, reportFileName(n.path).str()) << n.path;
}

TEST(ProblemReportText, FittingFontHeight)
{
    // Models a text that is ten times as wide as its font is high and has to stay below the given
    // width.
    const auto narrowerThan = [](int width) { return [width](int height) { return height * 10 < width; }; };
    EXPECT_EQ(19, fittingFontHeight(40, 4, narrowerThan(200))); // strictly inside: 20 * 10 is not
    // The starting height already fits, as 400 is below 1000, and is returned unchanged.
    EXPECT_EQ(40, fittingFontHeight(40, 4, narrowerThan(1000)));
    // No height fits into a width of 0, so the search ends at the lower limit of 4 even though
    // that does not fit either.
    EXPECT_EQ(4, fittingFontHeight(40, 4, narrowerThan(0)));
}

} // namespace nivo
