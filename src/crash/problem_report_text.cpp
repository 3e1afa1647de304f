/*
 * Builds the dialog's wording from version strings and file paths, and finds a font height by
 * trial. fromVersion() gathers the names and the website once; the sentence builders then work
 * from those fields or from the paths passed in. The link variants produce anchor markup whose
 * href carries the complete address or path, while the visible text is shortened by
 * withoutScheme() or reportFileName().
 */
#include "crash/problem_report_text.h"

#include "base/code_page.h"
#include "crash/crash_reporter.h"

namespace nivo {

namespace {

constexpr const char* kLinkPrefix = "http://";

String withoutScheme(const String& website)
{
    String text(website);
    if (text.compareNoCaseN(kLinkPrefix, 7) == 0)
        text.erase(0, 7);
    return text;
}

} // namespace

// Without a ']' after it the link runs to the end of the text, so any words that follow stay part
// of the result.
String websiteIn(const String& text)
{
    const std::size_t start = text.find(kLinkPrefix);
    if (start == String::npos)
        return {};
    String link(text.c_str() + start);
    const std::size_t bracket = link.find(']');
    if (bracket != String::npos)
        link.truncate(bracket);
    return link;
}

// A null path counts as empty, and a path ending in a separator gives an empty name. For
// "C:\a\b.dmp", `after` moves to "a\b.dmp" and then to "b.dmp".
String reportFileName(const char* path)
{
    // Walked character by character, so a double-byte character whose second byte is '\\' stays whole.
    const char* after = path ? path : "";
    for (const char* c = after; *c; c += charLength(c)) {
        if (*c == '\\' || *c == '/')
            after = c + 1;
    }
    return {after};
}

ProblemReportTexts ProblemReportTexts::fromVersion(VersionStrings& versions)
{
    ProblemReportTexts texts;
    texts.productName = versions.value("ProductName");
    texts.companyName = versions.value("CompanyName");
    texts.website = websiteIn(versions.value("Comments"));
    if (texts.website.empty())
        texts.website = websiteIn(versions.value("SpecialBuild"));
    // The fallback has to fit the sentence "Please tell %s about this problem."
    if (texts.companyName.empty())
        texts.companyName.assign("us");
    return texts;
}

String ProblemReportTexts::title() const
{
    String text;
    text.format("%s has stopped working.", productName.c_str());
    return text;
}

String ProblemReportTexts::requestLink() const
{
    String text;
    if (website.empty())
        text.format("Please tell %s about this problem.", companyName.c_str());
    else
        text.format(
            "Please tell %s about this problem.\n\nYou can check the website <a href=\"%s\">%s</a> for a "
            "newer version.",
            companyName.c_str(), website.c_str(), withoutScheme(website).c_str());
    return text;
}

String ProblemReportTexts::requestPlain() const
{
    String text;
    if (website.empty())
        text.format("Please tell %s about this problem.", companyName.c_str());
    else
        text.format(
            "Please tell %s about this problem.\n\nYou can check the website '%s' for a newer version.",
            companyName.c_str(), withoutScheme(website).c_str());
    return text;
}

// The text file is named first although the dump path is the first parameter. An empty dump path
// counts as no dump, just like null.
String ProblemReportTexts::filesLink(const char* dumpPath, const char* textPath)
{
    String text;
    if (dumpPath && *dumpPath)
        text.format(
            "The files <a href=\"%s\">%s</a> and <a href=\"%s\">%s</a> will be send. They do not contain any "
            "personal information.",
            textPath, reportFileName(textPath).c_str(), dumpPath, reportFileName(dumpPath).c_str());
    else
        text.format(
            "The file <a href=\"%s\">%s</a> will be send. It does not contain any personal information.",
            textPath, reportFileName(textPath).c_str());
    return text;
}

String ProblemReportTexts::filesPlain(const char* dumpPath, const char* textPath)
{
    String text;
    if (dumpPath && *dumpPath)
        text.format("The files %s and %s will be send. They do not contain any personal information.",
                    reportFileName(textPath).c_str(), reportFileName(dumpPath).c_str());
    else
        text.format("The file %s will be send. It does not contain any personal information.",
                    reportFileName(textPath).c_str());
    return text;
}

// `minimum` is returned without being tested: from 12 down to 4, `fits` is asked about 12 to 5 at
// most. A start at or below `minimum` comes back unchanged.
int fittingFontHeight(int start, int minimum, const std::function<bool(int height)>& fits)
{
    int height = start;
    while (height > minimum && !fits(height))
        --height;
    return height;
}

} // namespace nivo
