// Dates, times and error texts from the system under Wine (locale zh_CN, code page 936).
#include "base/text_format.h"

#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

namespace nivo {

TEST(TextFormatWine, DateAndTimeInTheUserLocale)
{
    // The minute 45 and the second 37 occur in no other field, so finding either in the text
    // identifies it.
    const SystemTime when{2021, 3, 4, 4, 13, 45, 37, 0};
    const String date = dateText(DATE_SHORTDATE, &when);
    const String time = timeText(TIME_NOSECONDS, &when);
    std::printf("    date \"%s\" time \"%s\"\n", date.c_str(), time.c_str());
    EXPECT_NE(String::npos, date.find("2021")) << date.c_str();
    EXPECT_NE(String::npos, time.find("45")) << time.c_str();
    EXPECT_EQ(String::npos, time.find("37")) << time.c_str();
    // Without a time: now.
    SYSTEMTIME now;
    GetLocalTime(&now);
    char year[8];
    std::snprintf(year, sizeof year, "%u", now.wYear);
    EXPECT_NE(String::npos, dateText(DATE_SHORTDATE).find(year));
    EXPECT_FALSE(timeText(0, nullptr, true).empty());
}

TEST(TextFormatWine, ErrorTexts)
{
    const String notFound = errorText(ERROR_FILE_NOT_FOUND);
    // WinINet codes have their texts in wininet.dll and not in the system's message table, so this
    // covers a second source.
    const String internet = errorText(ERROR_INTERNET_NAME_NOT_RESOLVED);
    std::printf("    2: \"%s\"\n    12007: \"%s\"\n", notFound.c_str(), internet.c_str());
    EXPECT_FALSE(notFound.empty());
    EXPECT_FALSE(internet.empty());
    // System messages usually end in a line break; the text must come back as one line without
    // trailing blanks.
    for (const String* text : {&notFound, &internet}) {
        EXPECT_EQ(String::npos, text->find('\n'));
        EXPECT_EQ(String::npos, text->find('\r'));
        // The checks above do not end the test, and length() - 1 would wrap around on an empty
        // text.
        if (!text->empty()) {
            EXPECT_NE(' ', text->at(text->length() - 1));
        }
    }
    // A code without a message gives an empty text.
    EXPECT_TRUE(errorText(0x2FFFFFFF).empty());
}

} // namespace nivo
