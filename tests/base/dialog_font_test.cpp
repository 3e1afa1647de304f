/*
 * Checks how a dialog's font is replaced by the system's message font, first the choice alone and
 * then the rewriting of whole templates in memory. The choice is driven by a made-up
 * FontEnvironment, so no result depends on the fonts of the machine running the tests. Templates
 * are built from a Layout, passed through adjustDialogTemplate and compared byte by byte with the
 * original around the changed font. An empty result means the template is to be used as stored.
 */
#include "base/dialog_font.h"

#include "base/dialog_template_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>

namespace nivo {

namespace {

using namespace test;

FontEnvironment environment(const char* messageFace, int height, int perInch, std::set<std::string> installed)
{
    FontEnvironment e;
    e.messageFace = messageFace;
    e.messageHeight = height;
    e.pixelsPerInch = perInch;
    // The set is captured by value because the function outlives this call and its parameters.
    e.faceInstalled = [installed](const char* face) { return installed.count(face) != 0; };
    return e;
}

} // namespace

TEST(DialogFont, ChoosesTheFont)
{
    const std::set<std::string> all = {"Tahoma", "Segoe UI", "MS Sans Serif", "MS Shell Dlg 2",
                                       "MS Shell Dlg"};
    // Points are height * 72 / pixels per inch, sign dropped and truncated: 11 at 96 is 8.25 and
    // gives 8, 15 at 120 gives 9. The shell faces get 8 points whatever the height, as the System
    // row with a height of -12 shows. Template names match regardless of case, and a message face
    // other than Tahoma or Segoe UI changes nothing.
    const struct {
        const char* templateFace;
        FontEnvironment environment;
        bool preferShell;
        const char* face; // nullptr: used as stored
        int points;
    } cases[] = {
        {"MS Shell Dlg", environment("Tahoma", -11, 96, all), false, "Tahoma", 8},
        {"MS Sans Serif", environment("Segoe UI", -12, 96, all), false, "Segoe UI", 9},
        {"ms shell dlg", environment("Segoe UI", -15, 120, all), false, "Segoe UI", 9},
        {"System", environment("Segoe UI", -12, 96, all), true, "MS Shell Dlg 2", 8},
        {"System", environment("Segoe UI", -12, 96, {"Segoe UI"}), true, "Segoe UI", 9},
        {"System", environment("Tahoma", -13, 96, all), true, "Tahoma", 9}, // preference is for Segoe UI only
        {"MS Shell Dlg", environment("Tahoma", -11, 96, {"MS Shell Dlg 2"}), false, "MS Shell Dlg 2", 8},
        {"MS Shell Dlg", environment("Tahoma", -11, 96, {}), false, "MS Shell Dlg", 8},
        {"MS Shell Dlg", environment("Tahoma", 16, 96, all), false, "Tahoma", 12},
        {"Arial", environment("Tahoma", -11, 96, all), false, nullptr, 0},
        {"MS Shell Dlg", environment("Microsoft YaHei", -12, 96, all), false, nullptr, 0},
        {"MS Shell Dlg", environment("SimSun", -12, 96, all), true, nullptr, 0},
    };
    for (const auto& c : cases) {
        DialogFont font;
        const bool changed = chooseDialogFont(c.templateFace, c.environment, c.preferShell, font);
        EXPECT_EQ(c.face != nullptr, changed) << c.templateFace << " / " << c.environment.messageFace.c_str();
        // For rows without a face the font is not looked at, since nothing was chosen.
        if (changed && c.face) {
            EXPECT_EQ(c.face, font.face.str());
            EXPECT_EQ(c.points, font.points) << c.face;
        }
    }
}

TEST(DialogFont, RewritesBothLayouts)
{
    // Height -13 at 96 per inch is 9.75 points, which truncates to the 9 expected below.
    const FontEnvironment tahoma = environment("Tahoma", -13, 96, {"Tahoma"});
    const Layout layouts[] = {
        {false, 0x80C800C0u | kSetFont, 0, u"Nivo", u"MS Shell Dlg"},
        {true, 0x80C800C0u | kSetFont, 1, u"", u"MS Sans Serif"},
        {true, 0x80C800C0u | kSetFont | 0x8, 2, u"Options", u"MS Shell Dlg"}, // DS_SHELLFONT
        {false, 0x80C800C0u | kSetFont, 1, u"Title of odd length", u"System"},
    };
    for (const Layout& layout : layouts) {
        const Template original = makeTemplate(layout);
        const std::vector<unsigned char>& before = original.bytes;
        const std::vector<unsigned char> after =
            adjustDialogTemplate(before.data(), before.size(), false, tahoma);
        ASSERT_FALSE(after.empty()) << layout.extended;

        String face;
        int points = 0;
        ASSERT_TRUE(readDialogFont(after.data(), after.size(), face, points));
        EXPECT_EQ("Tahoma", face.str());
        EXPECT_EQ(9, points);

        // Header, menu, class and title are untouched; in the extended layout so are weight,
        // italic and character set.
        const std::size_t kept = original.fontOffset;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kept, after.begin()));
        if (layout.extended) {
            // Skips the two bytes of point size, which do change, and compares the four bytes
            // after them.
            EXPECT_TRUE(
                std::equal(before.begin() + kept + 2, before.begin() + kept + 6, after.begin() + kept + 2));
        }

        // The control follows on the four-byte boundary after the new face, unchanged.
        const std::size_t faceEnd = kept + (layout.extended ? 6 : 2) + 2 * std::size(u"Tahoma");
        const std::size_t control = (faceEnd + 3) & ~std::size_t{3};
        // Must be fatal and come first: std::equal below reads as many bytes from the new template
        // as the old one has left.
        ASSERT_EQ(control + before.size() - original.controlOffset, after.size());
        EXPECT_TRUE(
            std::equal(before.begin() + original.controlOffset, before.end(), after.begin() + control));
    }
}

TEST(DialogFont, LeavesOtherTemplatesAlone)
{
    const FontEnvironment tahoma = environment("Tahoma", -11, 96, {"Tahoma"});
    // The first two have no font flag and so no font to replace; the third has one, but Arial is
    // not a face that gets replaced.
    for (const Layout& layout :
         {Layout{false, 0x80C800C0u, 0, u"Nivo", u""}, Layout{true, 0x80C800C0u, 1, u"Nivo", u""},
          Layout{false, kSetFont, 0, u"Nivo", u"Arial"}}) {
        const Template t = makeTemplate(layout);
        EXPECT_TRUE(adjustDialogTemplate(t.bytes.data(), t.bytes.size(), false, tahoma).empty());
    }

    // A template cut anywhere before the end of its font is refused rather than read past its end;
    // one that ends right after the font (no controls) is fine.
    const Template full = makeTemplate({true, kSetFont, 2, u"Nivo", u"MS Shell Dlg"});
    for (std::size_t cut = 0; cut < full.faceEnd; ++cut)
        EXPECT_TRUE(adjustDialogTemplate(full.bytes.data(), cut, false, tahoma).empty()) << cut;
    EXPECT_FALSE(adjustDialogTemplate(full.bytes.data(), full.faceEnd, false, tahoma).empty());
    // Null data is refused even with a length that claims otherwise.
    EXPECT_TRUE(adjustDialogTemplate(nullptr, 100, false, tahoma).empty());
}

} // namespace nivo
