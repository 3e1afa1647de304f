// The dialog font rule with the system's message font under Wine: the adjusted template must still
// make a dialog, and the dialog must use the chosen font.
#include "base/dialog_font.h"

#include "base/dialog_template_builder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace nivo {

namespace {

INT_PTR CALLBACK quietDialog(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// The face of the font a dialog made from the template uses; empty when it cannot be made.
String dialogFace(const std::vector<unsigned char>& bytes)
{
    String face;
    const HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                                   reinterpret_cast<const DLGTEMPLATE*>(bytes.data()),
                                                   nullptr, quietDialog, 0);
    if (!dialog)
        return face;
    const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTA description{};
    if (font && GetObjectA(font, sizeof description, &description))
        face = description.lfFaceName;
    // The control exists too: the template after the font was carried over intact.
    if (!GetDlgItem(dialog, 1001))
        face = "(control missing)";
    DestroyWindow(dialog);
    return face;
}

constexpr std::uint32_t kDialogStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION;

} // namespace

// Sets the message font for the test's duration (not saved to the profile), then restores it.
class MessageFontOverride {
public:
    explicit MessageFontOverride(const char* face, LONG height)
    {
        saved_.cbSize = 340;
        if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, saved_.cbSize, &saved_, 0))
            return;
        NONCLIENTMETRICSA changed = saved_;
        lstrcpynA(changed.lfMessageFont.lfFaceName, face, LF_FACESIZE);
        changed.lfMessageFont.lfHeight = height;
        active_ = SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, changed.cbSize, &changed, 0) != 0;
    }
    ~MessageFontOverride()
    {
        if (active_)
            SystemParametersInfoA(SPI_SETNONCLIENTMETRICS, saved_.cbSize, &saved_, 0);
    }
    MessageFontOverride(const MessageFontOverride&) = delete;
    MessageFontOverride& operator=(const MessageFontOverride&) = delete;
    bool active() const { return active_; }
    const NONCLIENTMETRICSA& saved() const { return saved_; }

private:
    NONCLIENTMETRICSA saved_{};
    bool active_ = false;
};

TEST(DialogFontWine, TemplatesGetTheMessageFont)
{
    std::vector<unsigned char> adjusted[2];
    const test::Template originals[2] = {
        test::makeTemplate({false, kDialogStyle, 0, u"Nivo", u"MS Shell Dlg", nullptr}),
        test::makeTemplate({true, kDialogStyle, 1, u"Nivo", u"MS Sans Serif", nullptr}),
    };
    {
        // Wine's own Tahoma (package fonts-wine) is not enumerated here unless registered.
        const char* tahomaFile = "Z:\\usr\\share\\wine\\fonts\\tahoma.ttf";
        if (!AddFontResourceExA(tahomaFile, FR_PRIVATE, nullptr))
            GTEST_SKIP() << "Tahoma cannot be registered";
        MessageFontOverride tahoma("Tahoma", -13);
        ASSERT_TRUE(tahoma.active());
        std::printf("    message font was \"%s\"\n", tahoma.saved().lfMessageFont.lfFaceName);
        for (int i = 0; i < 2; ++i)
            adjusted[i] = adjustDialogFont(originals[i].bytes.data(), originals[i].bytes.size(), false);
        RemoveFontResourceExA(tahomaFile, FR_PRIVATE, nullptr);
    }
    const HDC screen = GetDC(nullptr);
    const int perInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    for (int i = 0; i < 2; ++i) {
        String face;
        int points = 0;
        ASSERT_TRUE(readDialogFont(adjusted[i].data(), adjusted[i].size(), face, points)) << i;
        EXPECT_EQ("Tahoma", face.str());
        EXPECT_EQ(13 * 72 / perInch, points);
        const String made = dialogFace(adjusted[i]);
        EXPECT_TRUE(made.equalsNoCase("Tahoma")) << made.c_str();
    }

    // A message font outside the three known faces leaves templates as stored.
    MessageFontOverride other("Arial", -12);
    ASSERT_TRUE(other.active());
    EXPECT_TRUE(adjustDialogFont(originals[0].bytes.data(), originals[0].bytes.size(), true).empty());
}

} // namespace nivo
