/*
 * Replaces the system's drawing of a popup menu with its own. Loading or inserting gives an item
 * an ItemRecord, held in records_, and stores the record's address as the item's data. Windows
 * hands that address back in the measure and draw requests, where recordOf checks it before
 * anything is read through it. Measuring comes before drawing, because it finds the column where
 * text after a tab starts. load or createEmpty must come first, since they create the popup,
 * colours and image list that the other methods use; destroy takes the addresses out of the items
 * before it frees the records.
 */
#include "app/tray_menu.h"

#include "app/tray_rules.h"
#include "base/dynamic_library.h"
#include "base/platform_info.h"

#include <algorithm>
#include <cstddef>

namespace nivo {

namespace {

#ifndef OBM_CHECK
constexpr int OBM_CHECK = 32760; // defined by <windows.h> only under OEMRESOURCE
#endif

// The non-client metrics as Windows 2000 and XP know them; newer systems accept this size too.
constexpr UINT kNonClientMetricsSize = 340;
// Counts up to the end of lfMessageFont, so a field that newer headers append after it does not
// change the size passed to the system.
static_assert(offsetof(NONCLIENTMETRICSA, lfMessageFont) + sizeof(LOGFONTA) == kNonClientMetricsSize);

// A memory surface compatible with a device context, for composing a part before copying it.
class Surface {
public:
    // The bitmap is made from the reference DC, not from the new memory DC: a fresh memory DC
    // holds a monochrome bitmap and would yield a monochrome surface. The initialisers run in
    // member order, so dc_ and bitmap_ must stay declared before old_, which needs both.
    Surface(HDC reference, int width, int height)
        : dc_(CreateCompatibleDC(reference)), bitmap_(CreateCompatibleBitmap(reference, width, height)),
          old_(SelectObject(dc_.get(), bitmap_.get())), width_(width), height_(height)
    {
    }
    ~Surface() { SelectObject(dc_.get(), old_); } // the bitmap goes after it is deselected, then the DC
    // A copy would put the old bitmap back and release the same handles twice.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    HDC dc() const { return dc_.get(); }
    void fill(COLORREF color) const
    {
        RECT all{0, 0, width_, height_};
        SetBkColor(dc(), color);
        ExtTextOutA(dc(), 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr); // fills without a brush
    }
    void copyTo(HDC target, int x, int y) const
    {
        BitBlt(target, x, y, width_, height_, dc(), 0, 0, SRCCOPY);
    }

private:
    MemoryDc dc_;
    GdiObject<HBITMAP> bitmap_;
    HGDIOBJ old_;
    int width_;
    int height_;
};

// Selects a GDI object for a scope.
class Selection {
public:
    // Declare a Selection after the object it selects. Locals are destroyed in reverse order, so
    // the object is out of the DC before its owner deletes it; GDI does not properly delete an
    // object that is still selected.
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, old_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// TRIVERTEX takes 16-bit channels, so each 8-bit value moves to the high byte: grey 130 (0x82)
// becomes 0x8200. GradientFill does not need the alpha field here, and it stays 0.
TRIVERTEX vertex(LONG x, LONG y, COLORREF color)
{
    return {x,
            y,
            static_cast<COLOR16>(GetRValue(color) << 8),
            static_cast<COLOR16>(GetGValue(color) << 8),
            static_cast<COLOR16>(GetBValue(color) << 8),
            0};
}

// msimg32.dll, bound once from the system folder: imported by name, a library of that name beside
// the program would be loaded in its place.
struct ImageFunctions {
    // Must stay the first member, because the two initialisers below look up their functions
    // through it. A function that is not found stays null, and callers test for that before each
    // use.
    DynamicLibrary library{"msimg32.dll"};
    decltype(&GradientFill) gradientFill = library.function<decltype(&GradientFill)>("GradientFill");
    decltype(&TransparentBlt) transparentBlt = library.function<decltype(&TransparentBlt)>("TransparentBlt");
};

const ImageFunctions& imageFunctions()
{
    // Loaded on the first call and kept until the program ends, so the function pointers stay
    // valid between drawings.
    static const ImageFunctions functions;
    return functions;
}

// Without the library the band takes its first colour.
void gradient(HDC dc, const RECT& rect, COLORREF from, COLORREF to, bool vertical)
{
    if (!imageFunctions().gradientFill) {
        const GdiObject<HBRUSH> brush(CreateSolidBrush(from));
        FillRect(dc, &rect, brush.get());
        return;
    }
    // The two vertices are opposite corners of the rectangle, and {0, 1} below names them by
    // index. In vertical mode the colour runs from top to bottom, otherwise from left to right.
    TRIVERTEX ends[2] = {vertex(rect.left, rect.top, from), vertex(rect.right, rect.bottom, to)};
    GRADIENT_RECT whole{0, 1};
    imageFunctions().gradientFill(dc, ends, 2, &whole, 1,
                                  vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

int height(const RECT& rect)
{
    return rect.bottom - rect.top;
}

} // namespace

bool TrayMenu::load(int menuId, HWND owner, HINSTANCE instance)
{
    // Drops an earlier menu first, so load can be called again on the same object.
    destroy();
    menuId_ = menuId;
    instance_ = instance;
    menu_.reset(LoadMenuA(instance, MAKEINTRESOURCEA(menuId)));
    // A menu resource loads as a menu bar, which cannot be shown as a popup; its first submenu
    // can. That submenu belongs to menu_ and is not destroyed separately. A resource without one
    // counts as a failure, and destroy then frees the loaded bar.
    popup_ = menu_ ? GetSubMenu(menu_.get(), 0) : nullptr;
    if (popup_ == nullptr) {
        destroy();
        return false;
    }
    makeOwnerDrawn(popup_);
    prepare(owner);
    return true;
}

bool TrayMenu::createEmpty(HWND owner)
{
    destroy();
    menu_.reset(CreatePopupMenu());
    // Here the popup is the owned menu itself, not a submenu of it. It starts with no items, so
    // nothing has to be converted to owner drawing.
    popup_ = menu_.get();
    if (popup_ == nullptr)
        return false;
    prepare(owner);
    return true;
}

// Reads the sizes and colours that drawing uses later. They hold until the next load or
// createEmpty. It has to run before addIcon, which needs both the icon size and the image list
// made here.
void TrayMenu::prepare(HWND owner)
{
    owner_ = owner;
    iconWidth_ = GetSystemMetrics(SM_CXSMICON);
    iconHeight_ = GetSystemMetrics(SM_CYSMICON);
    COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    // The larger the factor, the closer to white: 0.98 is the pale top of the highlight, 0.85 its
    // lower end beside the text and 0.70 the darker lower end in the icon band.
    tint85_ = tintColor(highlight, 0.85);
    tint98_ = tintColor(highlight, 0.98);
    tint70_ = tintColor(highlight, 0.70);
    whiteBrush_.reset(CreateSolidBrush(RGB(255, 255, 255)));
    highlightPen_.reset(CreatePen(PS_SOLID, 1, highlight));

    int screenBits = 0;
    {
        const WindowDc screen(nullptr);
        // Colour depth is planes times bits per pixel, since a display may spread its bits over
        // several planes: 4 planes of 1 bit make 4. The scope gives the screen DC back at once.
        screenBits = GetDeviceCaps(screen.get(), PLANES) * GetDeviceCaps(screen.get(), BITSPIXEL);
    }
    const bool windows9x = (platformCode() & platform::kWin9x) != 0;
    UINT flags = imageListFlags(screenBits, commonControlsVersion() >= 0x60000, windows9x);
    images_.reset(ImageList_Create(iconWidth_, iconHeight_, flags, 10, 10));
}

// Converts the items of one menu and, by recursion, of its submenus. An item whose data cannot be
// read or changed is left as it was, and its record is dropped.
void TrayMenu::makeOwnerDrawn(HMENU menu)
{
    int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        // With no text buffer set, this first query only reports the text length in cch. The type,
        // data and submenu it returns are used further down.
        info.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_SUBMENU | MIIM_STRING;
        if (!GetMenuItemInfoA(menu, position, TRUE, &info))
            continue; // keeps its normal drawing
        // Comes before the owner-draw test, so a submenu is converted even when the item that
        // opens it is skipped.
        if (info.hSubMenu != nullptr)
            makeOwnerDrawn(info.hSubMenu);
        // Such an item already has someone's own data behind it, and replacing that would break
        // whoever draws it.
        if ((info.fType & MFT_OWNERDRAW) != 0)
            continue;
        auto record = std::make_unique<ItemRecord>();
        if ((info.fType & MFT_SEPARATOR) == 0) {
            // cch excludes the terminator on return but must include it on the way in: "Exit"
            // reports 4, so the buffer and the second request use 5. The mask shrinks to the
            // string, which leaves the type and item data from the first query in place.
            std::vector<char> text(info.cch + 1, '\0');
            info.fMask = MIIM_STRING;
            info.dwTypeData = text.data();
            info.cch = static_cast<UINT>(text.size());
            if (!GetMenuItemInfoA(menu, position, TRUE, &info))
                continue;
            record->text = text.data();
        }
        record->menu = this;
        record->userData = info.dwItemData;
        record->separator = (info.fType & MFT_SEPARATOR) != 0;
        record->menuHandle = menu;

        MENUITEMINFOA change{};
        change.cbSize = sizeof change;
        change.fMask = MIIM_FTYPE | MIIM_DATA;
        // The old type bits are kept, because drawItem later reads the radio-check bit to choose
        // between a dot and a check mark.
        change.fType = info.fType | MFT_OWNERDRAW;
        change.dwItemData = reinterpret_cast<ULONG_PTR>(record.get());
        // The record is kept only once the item points to it. Moving the unique_ptr into the
        // vector moves the pointer, not the record, so the address in the menu stays valid even
        // when the vector grows.
        if (SetMenuItemInfoA(menu, position, TRUE, &change))
            records_.push_back(std::move(record));
    }
}

// Turns item data back into a record by searching records_ for the same address. Zero or data set
// by others matches nothing and gives null, which callers treat as "not our item".
TrayMenu::ItemRecord* TrayMenu::recordOf(ULONG_PTR itemData) const
{
    // Item data is compared, never dereferenced, until it is known to be one of ours.
    for (const auto& record : records_) {
        if (reinterpret_cast<ULONG_PTR>(record.get()) == itemData)
            return record->tag == kItemTag && record->menu == this ? record.get() : nullptr;
    }
    return nullptr;
}

// Looks an item up in the popup, by command identifier or by zero-based position. The result is
// null without a popup, for a missing item and for an item that has no record here.
TrayMenu::ItemRecord* TrayMenu::findRecord(UINT item, bool byCommand) const
{
    if (popup_ == nullptr)
        return nullptr;
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    if (!GetMenuItemInfoA(popup_, item, byCommand ? FALSE : TRUE, &info))
        return nullptr;
    return recordOf(info.dwItemData);
}

// Returns the image's index in images_, or -1 when the icon cannot be loaded or added; -1 is also
// the value that drawItem takes as "no icon".
int TrayMenu::addIcon(int iconId)
{
    const IconHandle icon(static_cast<HICON>(LoadImageA(instance_, MAKEINTRESOURCEA(iconId), IMAGE_ICON,
                                                        iconWidth_, iconHeight_, LR_DEFAULTCOLOR)));
    if (!icon)
        return -1;
    return ImageList_AddIcon(images_.get(), icon.get()); // the image list keeps a copy
}

bool TrayMenu::setItemIcon(UINT item, bool byCommand, int iconId)
{
    ItemRecord* record = findRecord(item, byCommand);
    if (record == nullptr)
        return false;
    // The index is stored even on failure, so an item whose new icon cannot be loaded loses the
    // one it had.
    record->iconIndex = addIcon(iconId);
    return record->iconIndex >= 0;
}

bool TrayMenu::setDefaultItem(UINT item, bool byCommand)
{
    return popup_ != nullptr && SetMenuDefaultItem(popup_, item, byCommand ? FALSE : TRUE);
}

// A null text makes a separator, and icon identifier 0 means no icon. An icon that fails to load
// does not stop the insertion: the item appears without it and the result is still true.
bool TrayMenu::insertItem(int position, const char* text, UINT state, UINT commandId, ULONG_PTR userData,
                          int iconId)
{
    if (popup_ == nullptr)
        return false;
    auto record = std::make_unique<ItemRecord>();
    record->menu = this;
    record->userData = userData;
    record->separator = text == nullptr;
    record->text = text != nullptr ? text : "";
    record->iconIndex = iconId != 0 ? addIcon(iconId) : -1;
    record->menuHandle = popup_;
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_DATA;
    info.fType = MFT_OWNERDRAW | (record->separator ? MFT_SEPARATOR : 0);
    info.fState = state;
    info.wID = commandId;
    // The text is not given to the menu, since an owner-drawn item is painted from its record.
    // Should the insertion fail, the record is freed on return and no item refers to it.
    info.dwItemData = reinterpret_cast<ULONG_PTR>(record.get());
    if (!InsertMenuItemA(popup_, static_cast<UINT>(position), TRUE, &info))
        return false;
    records_.push_back(std::move(record));
    return true;
}

bool TrayMenu::deleteItem(UINT item, bool byCommand)
{
    ItemRecord* record = findRecord(item, byCommand);
    // The item leaves the menu before its record is erased, so the menu does not hold the address
    // of a freed record. When DeleteMenu fails, both stay.
    if (record == nullptr || !DeleteMenu(popup_, item, byCommand ? MF_BYCOMMAND : MF_BYPOSITION))
        return false;
    std::erase_if(records_, [&](const auto& held) { return held.get() == record; });
    // The deleted item may have been the widest, so the column starts over and grows again with
    // the items measured next.
    widestText_ = 0;
    return true;
}

// An enabled item without marks also has state 0, so a result of 0 alone does not show that the
// item is missing.
UINT TrayMenu::getItemState(UINT item, bool byCommand) const
{
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    if (popup_ == nullptr || !GetMenuItemInfoA(popup_, item, byCommand ? FALSE : TRUE, &info))
        return 0;
    return info.fState;
}

void TrayMenu::show(const POINT* point)
{
    if (popup_ == nullptr)
        return;
    POINT at{};
    if (point != nullptr)
        at = *point;
    else
        GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(owner_);
    // Blocks until the menu closes; the measure and draw requests reach the owner window during
    // this call. Without TPM_RETURNCMD the chosen command arrives there as WM_COMMAND.
    TrackPopupMenu(popup_, TPM_RIGHTBUTTON, at.x, at.y, 0, owner_, nullptr);
    // Makes the task switch that the foreground step began complete, so a second menu opens too.
    PostMessageA(owner_, WM_NULL, 0, 0);
}

// Builds a new font from the current system metrics at each call. The result is empty when the
// metrics cannot be read, and callers then select the stock GUI font.
GdiObject<HFONT> TrayMenu::createMenuFont(bool bold) const
{
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = kNonClientMetricsSize;
    if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, kNonClientMetricsSize, &metrics, 0))
        return {};
    if (bold)
        metrics.lfMenuFont.lfWeight = FW_BOLD;
    return GdiObject<HFONT>(CreateFontIndirectA(&metrics.lfMenuFont));
}

bool TrayMenu::measureItem(MEASUREITEMSTRUCT* measure)
{
    if (measure == nullptr || measure->CtlType != ODT_MENU)
        return false;
    ItemRecord* record = recordOf(measure->itemData);
    if (record == nullptr)
        return false;
    // The request carries no state, so the menu is asked whether this is the default item: bold
    // text is wider and has to be measured in the bold font.
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_FTYPE;
    if (!GetMenuItemInfoA(record->menuHandle, measure->itemID, FALSE, &info))
        return false;
    // Stays in force for an item with empty text. A separator replaces only the height, as its
    // line stretches over whatever width the other items give the menu.
    MenuItemSize size{1, 1};
    if (record->separator) {
        size.height = menuSeparatorHeight(GetSystemMetrics(SM_CYMENU));
    } else if (!record->text.empty()) {
        const GdiObject<HFONT> font = createMenuFont((info.fState & MFS_DEFAULT) != 0);
        const WindowDc ownerDc(owner_);
        const HDC dc = ownerDc.get();
        {
            Selection selected(dc, font ? font.get() : GetStockObject(DEFAULT_GUI_FONT));
            // The last tab splits the label from its shortcut. "Open\tCtrl+O" has 11 characters
            // with the tab at 4, so 4 are measured as the label and 11 - 4 - 1 = 6 as the
            // shortcut.
            std::size_t tab = record->text.findLast('\t');
            std::size_t mainLength = tab != String::npos ? tab : record->text.length();
            SIZE main{};
            GetTextExtentPoint32A(dc, record->text.c_str(), static_cast<int>(mainLength), &main);
            SIZE after{};
            if (tab != String::npos)
                GetTextExtentPoint32A(dc, record->text.c_str() + tab + 1,
                                      static_cast<int>(record->text.length() - tab - 1), &after);
            size = menuItemSize(iconWidth_, iconHeight_, main.cx, std::max(main.cy, after.cy),
                                tab != String::npos, after.cx);
            // Only the label counts, not the shortcut. One maximum serves the popup and its
            // submenus, so shortcuts line up behind the widest label measured so far.
            widestText_ = std::max(widestText_, static_cast<int>(main.cx));
        }
    }
    measure->itemWidth = static_cast<UINT>(size.width);
    measure->itemHeight = static_cast<UINT>(size.height);
    return true;
}

bool TrayMenu::drawItem(const DRAWITEMSTRUCT* draw)
{
    if (draw == nullptr || draw->CtlType != ODT_MENU)
        return false;
    ItemRecord* record = recordOf(draw->itemData);
    // For menus, hwndItem carries the menu handle, not a window. It must be the menu the record
    // was made for.
    if (record == nullptr || reinterpret_cast<HMENU>(draw->hwndItem) != record->menuHandle)
        return false;
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    GetMenuItemInfoA(record->menuHandle, draw->itemID, FALSE, &info);
    HDC dc = draw->hDC;
    const RECT& item = draw->rcItem;
    // The icon plus 2 pixels on either side: a 16-pixel icon gives a band of 20.
    const int band = iconWidth_ + 4;
    RECT bandRect{item.left, item.top, item.left + band, item.bottom};
    RECT rest{item.left + band, item.top, item.right, item.bottom};
    FillRect(dc, &bandRect, GetSysColorBrush(COLOR_BTNFACE));
    if (record->separator) {
        drawSeparator(dc, item, band);
        return true;
    }

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
    if ((draw->itemState & ODS_SELECTED) != 0) {
        gradient(dc, bandRect, tint98_, tint70_, true);
        gradient(dc, rest, tint98_, tint85_, true);
        // These selections end with the block, before the text is drawn. The null brush keeps
        // RoundRect from painting over the gradients just drawn.
        Selection pen(dc, highlightPen_.get());
        Selection brush(dc, GetStockObject(NULL_BRUSH));
        RoundRect(dc, item.left, item.top, item.right, item.bottom, 4, 4);
    } else {
        FillRect(dc, &rest, whiteBrush_.get());
    }
    const bool disabled = (draw->itemState & ODS_DISABLED) != 0;
    if (disabled)
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));

    // The mark and the icon share the band, so a checked item shows its mark in place of its icon.
    if ((draw->itemState & ODS_CHECKED) != 0) {
        drawMark(dc, item, (info.fType & MFT_RADIOCHECK) != 0);
    } else if (record->iconIndex >= 0) {
        // Centred vertically: in a row 20 pixels high a 16-pixel icon starts 2 below the top. A
        // disabled item's icon is blended half with black.
        ImageList_DrawEx(images_.get(), record->iconIndex, dc, item.left + 2,
                         item.top + (height(item) - iconHeight_) / 2, 0, 0, CLR_NONE,
                         disabled ? RGB(0, 0, 0) : CLR_DEFAULT,
                         ILD_TRANSPARENT | (disabled ? ILD_BLEND50 : 0));
    }
    // Some systems (Wine) leave the default state out of the request; the item's own state counts too,
    // as it does when the item is measured.
    drawText(dc, item, *record, (draw->itemState & ODS_DEFAULT) != 0 || (info.fState & MFS_DEFAULT) != 0);
    return true;
}

// Composes the strip beside the band in memory and copies it in one step, so its white ground does
// not show before the line. A row with no width or height left is skipped, as no bitmap could be
// made for it.
void TrayMenu::drawSeparator(HDC dc, const RECT& item, int bandWidth) const
{
    const int width = item.right - item.left - bandWidth;
    const int itemHeight = height(item);
    if (width <= 0 || itemHeight <= 0)
        return;
    Surface surface(dc, width, itemHeight);
    surface.fill(RGB(255, 255, 255));
    const COLORREF grey = RGB(130, 130, 130);
    const int y = itemHeight / 2;
    // Two one-pixel-high gradients meet in full grey at the middle. A width of 101 splits into 0
    // to 50 and 50 to 101, so the odd pixel goes to the right half.
    gradient(surface.dc(), RECT{0, y, width / 2, y + 1}, RGB(255, 255, 255), grey, false);
    gradient(surface.dc(), RECT{width / 2, y, width, y + 1}, grey, RGB(255, 255, 255), false);
    surface.copyTo(dc, item.left + bandWidth, item.top);
}

// Draws a dot or the system's check bitmap on a tinted, framed square. The square is at least
// icon-sized and grows to hold a larger check bitmap. If that bitmap cannot be loaded, the framed
// square alone shows the state.
void TrayMenu::drawMark(HDC dc, const RECT& item, bool radio) const
{
    int width = iconWidth_;
    int markHeight = iconHeight_;
    GdiObject<HBITMAP> check;
    BITMAP checkSize{};
    if (!radio) {
        check.reset(LoadBitmapA(nullptr, MAKEINTRESOURCEA(OBM_CHECK)));
        if (check && GetObjectA(check.get(), sizeof checkSize, &checkSize) != 0) {
            width = std::max(width, static_cast<int>(checkSize.bmWidth));
            markHeight = std::max(markHeight, static_cast<int>(checkSize.bmHeight));
        }
    }
    Surface surface(dc, width, markHeight);
    surface.fill(tint85_);
    if (radio) {
        const bool narrow = iconWidth_ == 14;
        const GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, narrow ? 0x645050 : 0x505050));
        const GdiObject<HBRUSH> fill(CreateSolidBrush(0x505050));
        Selection selectedPen(surface.dc(), pen.get());
        Selection selectedBrush(surface.dc(), fill.get());
        // Ellipse leaves out its right and bottom edges. At 16 by 16 the dot runs from 6 to 11,
        // which is 5 pixels; at 14 by 14 the same formula would leave only 3, so the narrow case
        // uses 5 to 10.
        if (narrow)
            Ellipse(surface.dc(), 5, 5, 10, markHeight - 4);
        else
            Ellipse(surface.dc(), 6, 6, width - 5, markHeight - 5);
    } else if (check) {
        const MemoryDc bitmapDc(CreateCompatibleDC(dc));
        Selection selected(bitmapDc.get(), check.get());
        // The corner pixel is taken as the bitmap's background; pixels of that colour are left out
        // of the copy and let the tint show through.
        COLORREF transparent = GetPixel(bitmapDc.get(), 0, 0);
        const int left = (width - checkSize.bmWidth) / 2;
        const int top = (markHeight - checkSize.bmHeight) / 2;
        if (imageFunctions().transparentBlt)
            imageFunctions().transparentBlt(surface.dc(), left, top, checkSize.bmWidth, checkSize.bmHeight,
                                            bitmapDc.get(), 0, 0, checkSize.bmWidth, checkSize.bmHeight,
                                            transparent);
        else // without the library the mark keeps its own background
            BitBlt(surface.dc(), left, top, checkSize.bmWidth, checkSize.bmHeight, bitmapDc.get(), 0, 0,
                   SRCCOPY);
    }

    const int band = iconWidth_ + 4;
    // Centres the square in the band: with 16-pixel icons (20 - 16) / 2 = 2, the same offset at
    // which drawItem places an icon.
    const int x = item.left + (band - width) / 2;
    const int y = item.top + (height(item) - markHeight) / 2;
    surface.copyTo(dc, x, y);
    RECT frame{x, y, x + width, y + markHeight};
    const GdiObject<HBRUSH> highlight(CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT)));
    FrameRect(dc, &frame, highlight.get());
}

// Splits the text at the last tab just as measureItem does, so the reserved space matches what is
// painted. The text colour and transparent background come from drawItem, which sets them on the
// DC beforehand.
void TrayMenu::drawText(HDC dc, const RECT& item, const ItemRecord& record, bool bold) const
{
    const GdiObject<HFONT> font = createMenuFont(bold);
    {
        Selection selected(dc, font ? font.get() : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        const int left = item.left + iconWidth_ + 9;
        const int top = item.top + (height(item) - metrics.tmHeight) / 2;
        std::size_t tab = record.text.findLast('\t');
        std::size_t mainLength = tab != String::npos ? tab : record.text.length();
        RECT mainRect{left, top, item.right, top + metrics.tmHeight};
        DrawTextA(dc, record.text.c_str(), static_cast<int>(mainLength), &mainRect, DT_SINGLELINE);
        if (tab != String::npos) {
            // Starts behind the widest label, not behind this item's own, so the shortcuts form a
            // column. With a widest label of 80 and 16-pixel icons it begins at 25 + 80 + 10 = 115
            // from the item's left edge.
            RECT tabRect{left + widestText_ + 10, top, item.right, top + metrics.tmHeight};
            DrawTextA(dc, record.text.c_str() + tab + 1, static_cast<int>(record.text.length() - tab - 1),
                      &tabRect, DT_SINGLELINE);
        }
    }
}

// Zeroes the item data that points to this object's records, submenus included. Items with other
// data are left alone. It relies on recordOf, so records_ must still be filled when it runs.
void TrayMenu::releaseRecords(HMENU menu)
{
    int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_SUBMENU;
        if (!GetMenuItemInfoA(menu, position, TRUE, &info))
            continue;
        if (info.hSubMenu != nullptr)
            releaseRecords(info.hSubMenu);
        if ((info.fType & MFT_OWNERDRAW) == 0 || recordOf(info.dwItemData) == nullptr)
            continue;
        MENUITEMINFOA clear{};
        clear.cbSize = sizeof clear;
        clear.fMask = MIIM_DATA;
        SetMenuItemInfoA(menu, position, TRUE, &clear);
    }
}

// The order matters: the items are cleared while menu and records both exist, then the menu goes,
// and the records last. popup_ is only forgotten, because menu_ owns it. A second call finds no
// popup and empty handles and does nothing.
void TrayMenu::destroy()
{
    if (popup_ != nullptr)
        releaseRecords(popup_);
    menu_.reset();
    records_.clear();
    popup_ = nullptr;
    whiteBrush_.reset();
    highlightPen_.reset();
    images_.reset();
    widestText_ = 0;
}

} // namespace nivo
