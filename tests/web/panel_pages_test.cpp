/*
 * Checks the HTML of the configuration page and of the page that wraps the current panel, by
 * searching the finished text. The names are chosen to break the markup if they were written
 * unescaped.
 */
#include "web/panel_pages.h"

#include "model/option_flags.h"

#include <gtest/gtest.h>

namespace nivo {

TEST(PanelPages, TheConfigurationPageShowsNamesAsTextAndTheOptionsAsTheyAre)
{
    const std::vector<String> hidden{String("<img src=x onerror=alert(1)>"), String("a\"b")};
    const std::string page = configPage("tok-0123456789abcdef", hidden, option_flag::kNoProcessNames | 0x100);
    EXPECT_EQ(page.find("<img"), std::string::npos) << "a name is never markup";
    EXPECT_NE(page.find("<span class=\"name\">&lt;img src=x onerror=alert(1)&gt;</span>"), std::string::npos);
    // Inside an attribute the quote must be escaped too, or the value would end after its first
    // letter.
    EXPECT_NE(page.find("name=\"name\" value=\"a&quot;b\""), std::string::npos);
    EXPECT_NE(page.find("action=\"/config/unhide?token=tok-0123456789abcdef\""), std::string::npos);
    // Process names off, the other two options off: no box is checked.
    EXPECT_EQ(page.find(" checked"), std::string::npos);
    EXPECT_NE(configPage("t", {}, option_flag::kAlternativeStyle).find("name=\"alternative\" checked"),
              std::string::npos);
    // The flag says that names are off, so a value of zero means the box is checked.
    EXPECT_NE(configPage("t", {}, 0).find("name=\"processNames\" checked"), std::string::npos);
}

TEST(PanelPages, ThePanelPageCarriesItsScriptInTheHeadOfTheCurrentPanel)
{
    const std::string page =
        panelShellPage("tok", "<!DOCTYPE html>\n<html>\n<head>\n</head>\n<body>X</body>\n</html>\n");
    const std::size_t script = page.find("<script defer src=\"/panel.js?token=tok\"></script>");
    ASSERT_NE(script, std::string::npos) << page;
    // A missing meta tag gives npos, the largest size, so the comparison fails then as well.
    EXPECT_LT(page.find("<meta charset=\"utf-8\">"), script);
    EXPECT_LT(script, page.find("</head>"));
    EXPECT_NE(page.find("<body>X</body>"), std::string::npos);
    EXPECT_NE(panelShellPage("tok", "").find("/panel.js?token=tok"), std::string::npos)
        << "before the first refresh";
}

} // namespace nivo
