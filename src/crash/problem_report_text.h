#pragma once
// The sentences of the problem-report dialog, built from the version resource and the file paths.
#include "base/string.h"

#include <functional>

namespace nivo {

class VersionStrings;

struct ProblemReportTexts {
    String productName; // "ProductName"
    String companyName; // "CompanyName", or "us" when empty
    String website;     // the first "http://" link of "Comments", else of "SpecialBuild"; may be empty

    static ProblemReportTexts fromVersion(VersionStrings& versions);

    // "<product> has stopped working."
    String title() const;
    // The request to tell the company, with the website as a link (for the link control) or quoted
    // (for the plain static control).
    String requestLink() const;
    String requestPlain() const;
    // The sentence naming the files that will be sent; without a dump path only the text file.
    static String filesLink(const char* dumpPath, const char* textPath);
    static String filesPlain(const char* dumpPath, const char* textPath);
};

// A link in a version text: from "http://" to the end, cut before the first ']'. Empty when none.
String websiteIn(const String& text);

// The part of a path after its last '\' or '/'.
String reportFileName(const char* path);

// The largest font height from `start` down to `minimum` at which `fits` holds (else `minimum`).
int fittingFontHeight(int start, int minimum, const std::function<bool(int height)>& fits);

} // namespace nivo
