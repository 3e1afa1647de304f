#pragma once
// TrayMenu: the owner-drawn popup menu of the notification icon (Show, Configure, Exit). Every item
// gets a small icon in a grey band, a soft gradient highlight with a rounded outline, bold text for
// the default item and separators drawn as a fading line. The owner window passes WM_MEASUREITEM and
// WM_DRAWITEM to `measureItem` and `drawItem`. Windows only.
#include "base/handles_win32.h"
#include "base/string.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nivo {

class TrayMenu {
public:
    static constexpr std::uint32_t kItemTag = 0x6D656E78;

    TrayMenu() = default;
    ~TrayMenu() { destroy(); }
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Loads the menu resource; its first submenu is the popup.
    [[nodiscard]] bool load(int menuId, HWND owner, HINSTANCE instance);
    // An empty popup, for menus built item by item.
    [[nodiscard]] bool createEmpty(HWND owner);
    [[nodiscard]] bool insertItem(int position, const char* text, UINT state, UINT commandId,
                                  ULONG_PTR userData, int iconId);
    [[nodiscard]] bool deleteItem(UINT item, bool byCommand);
    UINT getItemState(UINT item, bool byCommand) const; // MFS_ bits; 0 when the item is missing

    // False when the item is not this menu's or the icon cannot be loaded.
    [[nodiscard]] bool setItemIcon(UINT item, bool byCommand, int iconId);
    [[nodiscard]] bool setDefaultItem(UINT item, bool byCommand);
    // Shows the popup at the point (the cursor when none) and returns when it closes.
    void show(const POINT* point = nullptr);

    // True when the item was one of this menu's (the owner's answer to the message).
    [[nodiscard]] bool measureItem(MEASUREITEMSTRUCT* measure);
    [[nodiscard]] bool drawItem(const DRAWITEMSTRUCT* draw);

    void destroy();
    HMENU popup() const { return popup_; }

private:
    struct ItemRecord {
        std::uint32_t tag = kItemTag;
        TrayMenu* menu = nullptr;
        ULONG_PTR userData = 0; // the item's own data from before
        String text;
        int iconIndex = -1;
        bool separator = false;
        HMENU menuHandle = nullptr; // the menu that holds the item; menu_ owns it
    };

    void prepare(HWND owner);
    void makeOwnerDrawn(HMENU menu);
    void releaseRecords(HMENU menu);
    ItemRecord* recordOf(ULONG_PTR itemData) const;
    ItemRecord* findRecord(UINT item, bool byCommand) const;
    int addIcon(int iconId);
    GdiObject<HFONT> createMenuFont(bool bold) const;
    void drawSeparator(HDC dc, const RECT& item, int bandWidth) const;
    void drawMark(HDC dc, const RECT& item, bool radio) const;
    void drawText(HDC dc, const RECT& item, const ItemRecord& record, bool bold) const;

    int menuId_ = 0;
    HWND owner_ = nullptr;
    HINSTANCE instance_ = nullptr;
    MenuHandle menu_;       // the loaded (or created) menu
    HMENU popup_ = nullptr; // the part that is shown: menu_ or a submenu of it, which menu_ owns
    int iconWidth_ = 16;
    int iconHeight_ = 16;
    ImageListHandle images_;
    COLORREF tint85_ = 0;
    COLORREF tint98_ = 0;
    COLORREF tint70_ = 0;
    GdiObject<HBRUSH> whiteBrush_;
    GdiObject<HPEN> highlightPen_;
    int widestText_ = 0; // where text after a tab starts
    std::vector<std::unique_ptr<ItemRecord>> records_;
};

} // namespace nivo
