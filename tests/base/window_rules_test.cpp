// Rules of the window helpers that need no window system.
#include "base/window_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

namespace {

// Builds the va_list that formatMessageText takes; the text is complete before va_end closes the
// list.
String formatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String text = formatMessageText(format, args);
    va_end(args);
    return text;
}

} // namespace

TEST(WindowRules, LargeIconSizeRoundsUpToTheNextStoredSize)
{
    // Sizes above 16 go up to 32, 48 or 256, so 49 already gives 256. The 8 stays 8 and is not
    // raised to 16.
    const struct {
        int metric;
        int size;
    } cases[] = {{8, 8}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {40, 48}, {48, 48}, {49, 256}, {64, 256}};
    for (const auto& c : cases)
        EXPECT_EQ(c.size, largeIconSize(c.metric)) << "metric " << c.metric;
}

TEST(WindowRules, SubclassPropertyNameHoldsTheTagInEightUpperCaseDigits)
{
    // The digits are padded with zeros, so 0xab becomes 000000AB.
    EXPECT_STREQ("_C_SubClassing_Property_7368656C", SubclassPropertyName(0x7368656C).c_str());
    EXPECT_STREQ("_C_SubClassing_Property_000000AB", SubclassPropertyName(0xab).c_str());
}

TEST(WindowRules, MessageTextIsCutTo1023Bytes)
{
    const std::string longText(2000, 'x');
    String text = formatted("%s", longText.c_str());
    EXPECT_EQ(1023u, text.length());
    // The cut keeps the start of the text and adds no mark at its end.
    EXPECT_EQ(longText.substr(0, 1023), text.str());
    EXPECT_EQ("capture failed on 3 adapters", formatted("capture failed on %d %s", 3, "adapters").str());
}

} // namespace nivo
