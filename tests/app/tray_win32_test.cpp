// The tray icon against Wine's notification area, and the owner-drawn menu with the tray menu of Nivo.exe.
#include "app/application.h"
#include "app/tray_icon.h"
#include "app/tray_menu.h"
#include "app/tray_rules.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {

namespace {

// One load of the program's resources serves the whole suite, while each test gets a window of its
// own, so an icon registered for one test's window is never found through another's.
class TrayTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Loaded as a data file, the program gives its icons and menu but none of its code runs. A
        // failed load shows up in SetUp, before a test body uses the handle.
        program = LoadLibraryExA(NIVO_PROGRAM_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() { FreeLibrary(program); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use program
        // and owner without checking them again.
        ASSERT_NE(nullptr, program);
        owner = CreateWindowExA(0, "Static", "tray owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, owner);
    }
    void TearDown() override { DestroyWindow(owner); }

    // NIM_MODIFY succeeds only for an icon the notification area has.
    bool iconExists() const
    {
        // uFlags stays zero, so the probe asks for no change to the icon's image, tip or callback.
        NOTIFYICONDATAA data{};
        data.cbSize = sizeof data;
        data.hWnd = owner;
        data.uID = TrayIcon::kIdentifier;
        return Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
    }

    static HINSTANCE program;
    HWND owner = nullptr;
};
HINSTANCE TrayTest::program = nullptr;

COLORREF pixel(HDC dc, int x, int y)
{
    // GetPixel gives CLR_INVALID outside the bitmap, so the coordinates used below stay within its
    // 120 by 24 pixels.
    return GetPixel(dc, x, y);
}

} // namespace

TEST_F(TrayTest, IconIsAddedCutAndComesBackWhenTheTaskbarRestarts)
{
    TrayIcon icon;
    // Longer than the 127 bytes a tooltip keeps, so the add has to cut it and still succeed.
    const std::string longTip(150, 't');
    ASSERT_TRUE(icon.add(owner, IDI_TRAY, Application::kTrayCallback, longTip.c_str(), program));
    EXPECT_TRUE(iconExists());
    EXPECT_EQ(std::string(127, 't'), icon.tooltip());
    // A second add on an installed icon is refused; the tooltip is then changed through setTooltip
    // instead.
    EXPECT_FALSE(icon.add(owner, IDI_TRAY, Application::kTrayCallback, "again", program));
    EXPECT_TRUE(icon.setTooltip("Nivo [1.13]"));
    EXPECT_STREQ("Nivo [1.13]", icon.tooltip());

    // A restarted taskbar knows no icons until the program adds its own again.
    NOTIFYICONDATAA gone{};
    // The icon is deleted directly, past the TrayIcon object, which is not told and still counts
    // itself as installed. That is the state a taskbar restart leaves behind.
    gone.cbSize = sizeof gone;
    gone.hWnd = owner;
    gone.uID = TrayIcon::kIdentifier;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &gone)); // Wine takes about 2 s for a deletion
    EXPECT_FALSE(iconExists());
    // The message goes to the owner window, not to the icon object, so adding the icon again
    // depends on the object watching that window's messages. SendMessageA returns only after the
    // window has handled it, so the icon can be probed at once.
    SendMessageA(owner, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    EXPECT_TRUE(iconExists());

    icon.remove();
    EXPECT_FALSE(iconExists());
    EXPECT_FALSE(icon.installed());
    // Removal must also take this property off the owner window, which lives on after the icon is
    // gone.
    EXPECT_EQ(nullptr, GetPropA(owner, "_C_SubClassing_Property_7368656C"));
    // The same object can be added again after remove. Being a local, it is destroyed before
    // TearDown destroys the window it is tied to.
    EXPECT_TRUE(icon.add(owner, IDI_TRAY, Application::kTrayCallback, "Nivo - Starting up", program));
    EXPECT_TRUE(iconExists());
}

TEST_F(TrayTest, MenuItemsBecomeOwnerDrawnRecords)
{
    TrayMenu menu;
    ASSERT_TRUE(menu.load(IDR_TRAY_MENU, owner, program));
    HMENU popup = menu.popup();
    ASSERT_EQ(5, GetMenuItemCount(popup));
    for (int position = 0; position < 5; ++position) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_DATA;
        ASSERT_TRUE(GetMenuItemInfoA(popup, position, TRUE, &info));
        EXPECT_NE(0u, info.fType & MFT_OWNERDRAW) << position;
        // This must stay an ASSERT: the next line reads through the pointer, and a null one would
        // crash the test program.
        ASSERT_NE(0u, info.dwItemData) << position;
        // Each record begins with a 32-bit tag, which lets the menu tell its own item data from a
        // stranger's.
        EXPECT_EQ(TrayMenu::kItemTag, *reinterpret_cast<const std::uint32_t*>(info.dwItemData)) << position;
    }
    EXPECT_TRUE(menu.setItemIcon(IDM_SHOW, true, IDI_SHOW));
    EXPECT_TRUE(menu.setItemIcon(IDM_CONFIGURE, true, IDI_CONFIGURE));
    EXPECT_TRUE(menu.setItemIcon(IDM_EXIT, true, IDI_EXIT));
    // An ID that is not in the menu makes the call return false.
    EXPECT_FALSE(menu.setItemIcon(40099, true, IDI_SHOW));
    EXPECT_TRUE(menu.setDefaultItem(IDM_SHOW, true));
    EXPECT_NE(0u, menu.getItemState(IDM_SHOW, true) & MFS_DEFAULT);

    // After destroy the object stays usable in a limited way: popup gives null and item calls
    // return false.
    menu.destroy();
    EXPECT_EQ(nullptr, menu.popup());
    EXPECT_FALSE(menu.setItemIcon(IDM_SHOW, true, IDI_SHOW));
}

TEST_F(TrayTest, MeasureGivesTheIconBandTextAndSeparatorSizes)
{
    TrayMenu menu;
    ASSERT_TRUE(menu.load(IDR_TRAY_MENU, owner, program));
    ASSERT_TRUE(menu.setDefaultItem(IDM_SHOW, true));
    const int iconWidth = GetSystemMetrics(SM_CXSMICON);
    const int iconHeight = GetSystemMetrics(SM_CYSMICON);

    // Plays the system's part in WM_MEASUREITEM: it takes ID and record from the item at a
    // position and hands them over with both sizes zero. Position 0 is Show, 1 the separator and 2
    // Configure.
    auto measure = [&](int position) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_DATA;
        GetMenuItemInfoA(menu.popup(), position, TRUE, &info);
        MEASUREITEMSTRUCT item{ODT_MENU, 0, info.wID, 0, 0, info.dwItemData};
        EXPECT_TRUE(menu.measureItem(&item)) << position;
        return item;
    };
    // Text widths in the menu font, bold for the default item.
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = 340;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 340, &metrics, 0));
    // Measures independently of the menu code, with the same font made bold on request. The length
    // is in bytes, as the ANSI call expects, and the old font is selected back because a font
    // still selected into a DC must not be deleted.
    auto textSize = [&](const char* text, bool bold) {
        LOGFONTA font = metrics.lfMenuFont;
        if (bold)
            font.lfWeight = FW_BOLD;
        HFONT handle = CreateFontIndirectA(&font);
        HDC dc = GetDC(owner);
        HGDIOBJ old = SelectObject(dc, handle);
        SIZE size{};
        GetTextExtentPoint32A(dc, text, static_cast<int>(strlen(text)), &size);
        SelectObject(dc, old);
        ReleaseDC(owner, dc);
        DeleteObject(handle);
        return size;
    };

    MEASUREITEMSTRUCT show = measure(0);
    SIZE bold = textSize("显示", true);
    // With a 16-pixel icon and bold text 24 wide and 13 high, this expects 16 + 11 + 24 = 51 by
    // max(16, 13) + 4 = 20.
    EXPECT_EQ(static_cast<UINT>(iconWidth + 11 + bold.cx), show.itemWidth);
    EXPECT_EQ(static_cast<UINT>(std::max(iconHeight, static_cast<int>(bold.cy)) + 4), show.itemHeight);
    MEASUREITEMSTRUCT configure = measure(2);
    EXPECT_EQ(static_cast<UINT>(iconWidth + 11 + textSize("配置", false).cx), configure.itemWidth);
    MEASUREITEMSTRUCT separator = measure(1);
    EXPECT_EQ(static_cast<UINT>(GetSystemMetrics(SM_CYMENU) / 3), separator.itemHeight);

    // Items that are not this menu's are left to the system.
    int foreign = 0;
    // The item ID is one of this menu's, but the data points at a plain zero instead of a tagged
    // record, so the ID alone must not be enough.
    MEASUREITEMSTRUCT other{ODT_MENU, 0, IDM_SHOW, 0, 0, reinterpret_cast<ULONG_PTR>(&foreign)};
    EXPECT_FALSE(menu.measureItem(&other));
    // Here the record is genuine and only the control type is wrong.
    MEASUREITEMSTRUCT notMenu{ODT_BUTTON, 0, IDM_SHOW, 0, 0, show.itemData};
    EXPECT_FALSE(menu.measureItem(&notMenu));
}

TEST_F(TrayTest, DrawPaintsBandHighlightIconAndSeparator)
{
    TrayMenu menu;
    ASSERT_TRUE(menu.load(IDR_TRAY_MENU, owner, program));
    ASSERT_TRUE(menu.setItemIcon(IDM_SHOW, true, IDI_SHOW));
    const int iconWidth = GetSystemMetrics(SM_CXSMICON);
    // The band is the icon plus 4 pixels, 20 for a 16-pixel icon. Everything to its right is the
    // text area.
    const int band = iconWidth + 4;

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen DC, because a new memory DC holds a one-pixel monochrome bitmap and a
    // bitmap compatible with that would have no colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 120, 24);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ReleaseDC(nullptr, screen);

    // Builds what WM_DRAWITEM would carry. For a menu, hwndItem holds the menu handle, and the
    // rectangle covers the whole bitmap so pixels can be read at fixed places.
    auto draw = [&](int position, UINT state) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_DATA;
        GetMenuItemInfoA(menu.popup(), position, TRUE, &info);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_MENU;
        item.itemID = info.wID;
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = state;
        item.hwndItem = reinterpret_cast<HWND>(menu.popup());
        item.hDC = dc;
        item.rcItem = RECT{0, 0, 120, 24};
        item.itemData = info.dwItemData;
        return menu.drawItem(&item);
    };
    const COLORREF white = RGB(255, 255, 255);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);

    // Counts text pixels by their red value and starts right of the band, so the icon does not add
    // to the number.
    auto darkPixels = [&] {
        int dark = 0;
        for (int x = band; x < 120; ++x)
            for (int y = 0; y < 24; ++y)
                dark += GetRValue(pixel(dc, x, y)) < 128 ? 1 : 0;
        return dark;
    };
    ASSERT_TRUE(draw(0, 0));
    const int regular = darkPixels();
    // The default item is bold, whether or not the system passes the default state along.
    ASSERT_TRUE(menu.setDefaultItem(IDM_SHOW, true));
    ASSERT_TRUE(draw(0, 0));
    // Both draws pass state 0, so the extra weight can come only from the menu's own default
    // setting. If regular text has 60 dark pixels, bold needs more than 90.
    EXPECT_GT(darkPixels(), regular + regular / 2);

    ASSERT_TRUE(draw(2, 0)); // Configure, no icon set, not selected
    EXPECT_EQ(face, pixel(dc, 1, 12));
    EXPECT_EQ(white, pixel(dc, 118, 2));

    ASSERT_TRUE(draw(0, 0)); // Show with its icon: something other than the band colour in the band
    bool iconDrawn = false;
    // Scans one row across the icon's width and stops at the first pixel that differs from the
    // band colour.
    for (int x = 2; x < 2 + iconWidth && !iconDrawn; ++x)
        iconDrawn = pixel(dc, x, 12) != face;
    EXPECT_TRUE(iconDrawn);

    ASSERT_TRUE(draw(2, ODS_SELECTED)); // rounded highlight outline and tinted gradient inside
    // The outline is read at x 60, far from the rounded corners, on the first and last rows of the
    // 24-pixel item.
    EXPECT_EQ(highlight, pixel(dc, 60, 0));
    EXPECT_EQ(highlight, pixel(dc, 60, 23));
    EXPECT_NE(white, pixel(dc, 110, 12));
    EXPECT_NE(face, pixel(dc, band / 2, 12));

    ASSERT_TRUE(draw(1, 0)); // separator: grey in the middle, fading to white at both ends
    // Halfway along the text area: with a band of 20 this is 20 + 100 / 2 = 70.
    const COLORREF middle = pixel(dc, band + (120 - band) / 2, 12);
    EXPECT_LE(GetRValue(middle), 140);
    EXPECT_GE(GetRValue(pixel(dc, band + 1, 12)), 245);
    EXPECT_GE(GetRValue(pixel(dc, 118, 12)), 245);
    // Row 3 lies well above the line, so it must still be plain background.
    EXPECT_EQ(white, pixel(dc, band + 30, 3));

    // Another menu's handle is not this record's menu.
    DRAWITEMSTRUCT foreign{};
    foreign.CtlType = ODT_MENU;
    // The owner was created without a menu, so this handle is null. The item data is null as well,
    // and the call must refuse it without reading a record.
    foreign.hwndItem = reinterpret_cast<HWND>(GetMenu(owner));
    EXPECT_FALSE(menu.drawItem(&foreign));

    // The bitmap has to leave the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(TrayTest, BuiltMenuDrawsCheckAndRadioMarksFramedInTheBand)
{
    TrayMenu menu;
    ASSERT_TRUE(menu.createEmpty(owner));
    ASSERT_TRUE(menu.insertItem(0, "Check", MFS_CHECKED, 501, 7, 0));
    ASSERT_TRUE(menu.insertItem(1, "Radio", MFS_CHECKED, 502, 8, 0));
    // A null text makes the entry a separator.
    ASSERT_TRUE(menu.insertItem(2, nullptr, 0, 0, 0, 0)); // a separator
    ASSERT_EQ(3, GetMenuItemCount(menu.popup()));
    EXPECT_NE(0u, menu.getItemState(501, true) & MFS_CHECKED);
    MENUITEMINFOA radio{};
    radio.cbSize = sizeof radio;
    radio.fMask = MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoA(menu.popup(), 502, FALSE, &radio));
    // The type is read first and written back with one bit added, so the owner-drawn flag already
    // there survives.
    radio.fType |= MFT_RADIOCHECK;
    ASSERT_TRUE(SetMenuItemInfoA(menu.popup(), 502, FALSE, &radio));

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 120, 24);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ReleaseDC(nullptr, screen);
    // Looks items up by ID, where the draw helper of the test above goes by position.
    auto draw = [&](UINT id) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_DATA;
        GetMenuItemInfoA(menu.popup(), id, FALSE, &info);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_MENU;
        item.itemID = id;
        item.itemState = ODS_CHECKED;
        item.hwndItem = reinterpret_cast<HWND>(menu.popup());
        item.hDC = dc;
        item.rcItem = RECT{0, 0, 120, 24};
        item.itemData = info.dwItemData;
        return menu.drawItem(&item);
    };
    // The mark is centred in the band and framed in the highlight colour; the check mark bitmap may
    // be larger than the small-icon size, so the frame is found rather than assumed.
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    // Finds the frame's left edge on the middle row, or gives -1 when the first 12 columns hold no
    // highlight colour.
    auto frameLeft = [&] {
        for (int x = 0; x < 12; ++x)
            if (pixel(dc, x, 12) == highlight)
                return x;
        return -1;
    };
    ASSERT_TRUE(draw(501));
    EXPECT_GE(frameLeft(), 0);
    bool dark = false;
    for (int x = 0; x < GetSystemMetrics(SM_CXSMICON) + 4 && !dark; ++x)
        for (int y = 4; y < 20 && !dark; ++y)
            dark = GetRValue(pixel(dc, x, y)) < 0x40;
    EXPECT_TRUE(dark) << "the check mark";

    ASSERT_TRUE(draw(502));
    const int left = frameLeft();
    ASSERT_GE(left, 0);
    const int size = GetSystemMetrics(SM_CXSMICON);
    // The dot is looked for half an icon right of the frame: with the frame at 2 and a 16-pixel
    // icon, at x 10.
    EXPECT_EQ(RGB(0x50, 0x50, 0x50), pixel(dc, left + size / 2, 12)) << "the radio dot";

    EXPECT_TRUE(menu.deleteItem(501, true));
    EXPECT_EQ(2, GetMenuItemCount(menu.popup()));
    // Deleting an unknown ID reports failure.
    EXPECT_FALSE(menu.deleteItem(999, true));

    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

} // namespace nivo
