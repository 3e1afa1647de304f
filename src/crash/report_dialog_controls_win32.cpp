/*
 * Gives the dialog its links, self-drawn labels and divider. LinkText creates a new child window
 * and turns its notifications into opened documents, while LabelControl and DividerLine subclass
 * existing statics and answer their paint messages. Both paint paths first call
 * fillStaticBackground(), which asks the parent for its brush, and then draw on top. The label's
 * font is prepared by fit() before painting, whereas the divider looks up the visual theme during
 * each paint.
 */
#include "crash/report_dialog_controls_win32.h"

#include "base/code_page.h"
#include "base/dynamic_library.h"
#include "base/shell.h"
#include "crash/problem_report_text.h"

#include <commctrl.h>

#include <string>

namespace nivo {

namespace {

// Floor for the fitting in fit(); text still too large at this height is drawn at it anyway.
constexpr int kSmallestFontHeight = 4;
constexpr int kToolbarSeparator = 5;     // TP_SEPARATOR: a vertical line
constexpr int kToolbarSeparatorVert = 6; // TP_SEPARATORVERT: a horizontal line

// The visual-style library, bound for one paint: it is missing before Windows XP.
class ThemePainter {
public:
    ThemePainter() : library_("uxtheme.dll")
    {
        isThemeActive_ = library_.function<IsThemeActiveFunction>("IsThemeActive");
        openThemeData_ = library_.function<OpenThemeDataFunction>("OpenThemeData");
        drawThemeBackground_ = library_.function<DrawThemeBackgroundFunction>("DrawThemeBackground");
        closeThemeData_ = library_.function<CloseThemeDataFunction>("CloseThemeData");
    }
    ThemePainter(const ThemePainter&) = delete;
    ThemePainter& operator=(const ThemePainter&) = delete;

    // Draws a toolbar part; false when themes are not active or the theme lacks it.
    bool drawToolbarPart(HWND window, HDC dc, int part, const RECT& rect) const
    {
        // All four functions are needed to open, draw and close a theme, so if one is missing the
        // caller falls back to its own drawing.
        if (!isThemeActive_ || !openThemeData_ || !drawThemeBackground_ || !closeThemeData_ ||
            !isThemeActive_())
            return false;
        // Null when the current theme has no data for the toolbar class.
        const HANDLE theme = openThemeData_(window, L"Toolbar");
        if (!theme)
            return false;
        const bool drawn = SUCCEEDED(drawThemeBackground_(theme, dc, part, 0, &rect, nullptr));
        closeThemeData_(theme);
        return drawn;
    }

private:
    using IsThemeActiveFunction = BOOL(WINAPI*)();
    using OpenThemeDataFunction = HANDLE(WINAPI*)(HWND, LPCWSTR);
    using DrawThemeBackgroundFunction = HRESULT(WINAPI*)(HANDLE, HDC, int, int, const RECT*, const RECT*);
    using CloseThemeDataFunction = HRESULT(WINAPI*)(HANDLE);

    DynamicLibrary library_;
    IsThemeActiveFunction isThemeActive_ = nullptr;
    OpenThemeDataFunction openThemeData_ = nullptr;
    DrawThemeBackgroundFunction drawThemeBackground_ = nullptr;
    CloseThemeDataFunction closeThemeData_ = nullptr;
};

// The label draws its own text, so the static's styles must be translated for DrawText. For
// example, SS_RIGHT with SS_CENTERIMAGE becomes DT_RIGHT | DT_VCENTER | DT_SINGLELINE.
UINT drawTextFlags(LONG_PTR style)
{
    UINT flags = DT_LEFT;
    // The bits under SS_TYPEMASK form one number, not separate flags, hence the comparison for
    // equality; the styles tested further down are single bits.
    const LONG_PTR type = style & SS_TYPEMASK;
    if (type == SS_CENTER)
        flags = DT_CENTER;
    else if (type == SS_RIGHT)
        flags = DT_RIGHT;
    // DT_VCENTER works only together with DT_SINGLELINE, so vertical centring rules out word
    // wrapping.
    if (style & SS_CENTERIMAGE)
        flags |= DT_VCENTER | DT_SINGLELINE;
    else
        flags |= DT_WORDBREAK;
    // Without this flag DrawText takes '&' as a prefix that underlines the next character.
    if (style & SS_NOPREFIX)
        flags |= DT_NOPREFIX;
    return flags;
}

} // namespace

void fillStaticBackground(HWND control, HDC dc, const RECT& rect)
{
    // The parent may also change the DC's text colour and background mode while answering, so
    // callers set their own after this call. The brush stays the parent's and is not deleted here.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageA(GetParent(control), WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(control)));
    FillRect(dc, &rect, brush ? brush : GetSysColorBrush(COLOR_3DFACE));
}

bool LinkText::create(HWND dialog, RECT rect, const String& text, HWND plainControl)
{
    destroy();
    // Converts dialog units to pixels in place, which is why `rect` is taken by value.
    MapDialogRect(dialog, &rect);
    const std::u16string wide = narrowToUtf16(text.view());
    window_ = CreateWindowExW(0, L"SysLink", reinterpret_cast<LPCWSTR>(wide.c_str()),
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, dialog, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window_)
        return false;
    // A window made by hand does not inherit the dialog's font, so it is fetched and passed on.
    SendMessageA(window_, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), FALSE);
    if (plainControl)
        ShowWindow(plainControl, SW_HIDE);
    return true;
}

void LinkText::destroy()
{
    // The dialog destroys its children along with itself, so the handle may already be dead here.
    if (window_ && IsWindow(window_))
        DestroyWindow(window_);
    window_ = nullptr;
}

bool LinkText::onNotify(const NMHDR& header) const
{
    if (!window_ || header.hwndFrom != window_ || (header.code != NM_CLICK && header.code != NM_RETURN))
        return false;
    // NMLINK begins with the NMHDR, but the cast holds only for the notification codes checked
    // above.
    const auto& link = reinterpret_cast<const NMLINK&>(header);
    const std::u16string_view url(reinterpret_cast<const char16_t*>(link.item.szUrl));
    // A link without an href is still claimed as handled, but opens nothing.
    if (!url.empty())
        openDocument(url);
    return true;
}

bool LabelControl::takeOver(HWND control, const LOGFONTA& font, COLORREF colour, int fitFrom)
{
    // Drops any earlier subclass and font first, so the object can be moved to another control.
    release();
    if (!control)
        return false;
    window_ = control;
    const int length = GetWindowTextLengthA(control);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    GetWindowTextA(control, text.data(), length + 1);
    text_.assign(text.c_str());
    SetWindowTextA(control, "");
    logFont_ = font;
    colour_ = colour;
    fitFrom_ = fitFrom;
    // Needs the window, text, font and starting height set above, and runs before the subclass is
    // installed so that the first paint finds a font.
    fit();
    if (subclass_.install(control, &LabelControl::handle, this) != 1)
        return false;
    InvalidateRect(control, nullptr, TRUE);
    return true;
}

void LabelControl::setText(const String& text)
{
    text_ = text;
    fit();
    if (window_)
        InvalidateRect(window_, nullptr, TRUE);
}

void LabelControl::release()
{
    // Unhooked before the font goes, so no paint can use a deleted font.
    subclass_.release();
    font_.reset();
    window_ = nullptr;
}

// Rebuilds font_ for the current text. If the text first fits at 13 when starting from 20,
// lfHeight becomes -13 and fontHeight_ 13; without fitting, the given height is kept and only its
// sign is dropped for fontHeight_.
void LabelControl::fit()
{
    font_.reset();
    LOGFONTA chosen = logFont_;
    if (fitFrom_ > 0 && window_) {
        RECT client{};
        GetClientRect(window_, &client);
        const WindowDc dc(window_);
        const auto fits = [&](int height) {
            LOGFONTA trial = logFont_;
            // A negative lfHeight asks for character height rather than cell height.
            trial.lfHeight = -height;
            const GdiObject<HFONT> font(CreateFontIndirectA(&trial));
            const HGDIOBJ previous = SelectObject(dc.get(), font.get());
            SIZE size{};
            GetTextExtentPoint32A(dc.get(), text_.c_str(), static_cast<int>(text_.length()), &size);
            // The trial font must leave the DC before its owner deletes it at the end of the
            // lambda.
            SelectObject(dc.get(), previous);
            return size.cx < client.right && size.cy < client.bottom;
        };
        fontHeight_ = fittingFontHeight(fitFrom_, kSmallestFontHeight, fits);
        chosen.lfHeight = -fontHeight_;
    } else {
        fontHeight_ = chosen.lfHeight < 0 ? -chosen.lfHeight : chosen.lfHeight;
    }
    font_.reset(CreateFontIndirectA(&chosen));
}

int LabelControl::handle(HWND window, UINT message, WPARAM, LPARAM, LRESULT* result, void* self)
{
    switch (message) {
    case WM_PAINT:
        static_cast<LabelControl*>(self)->paint(window);
        *result = 0;
        return 1;
    case WM_ERASEBKGND:
        *result = 1; // the paint fills the background itself
        return 1;
    default:
        return 0;
    }
}

void LabelControl::paint(HWND window) const
{
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    fillStaticBackground(window, dc, client);
    SetBkMode(dc, TRANSPARENT);
    // Set after the background fill, since the parent's answer there may have changed the DC's
    // colours.
    SetTextColor(dc, colour_);
    const HGDIOBJ previous = SelectObject(dc, font_.get());
    DrawTextA(dc, text_.c_str(), static_cast<int>(text_.length()), &client,
              drawTextFlags(GetWindowLongPtrA(window, GWL_STYLE)));
    SelectObject(dc, previous);
    EndPaint(window, &paint);
}

bool DividerLine::takeOver(HWND control)
{
    release();
    const HWND parent = GetParent(control);
    if (!control || !parent)
        return false;
    RECT old{};
    GetWindowRect(control, &old);
    // GetWindowRect gives screen coordinates, while SetWindowPos places a child relative to its
    // parent.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&old), 2);
    // Taken from the original size, before the resize below; a square counts as horizontal.
    horizontal_ = (old.right - old.left) >= (old.bottom - old.top);

    const LONG_PTR extended = GetWindowLongPtrA(control, GWL_EXSTYLE);
    SetWindowLongPtrA(control, GWL_EXSTYLE,
                      (extended | WS_EX_TRANSPARENT) &
                          ~(WS_EX_STATICEDGE | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE));
    const LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
    SetWindowLongPtrA(control, GWL_STYLE, style & ~(SS_TYPEMASK | WS_BORDER));

    // A band 5 pixels across, from 1 pixel before and 2 pixels beside the old line, 3 pixels longer.
    const int length = (horizontal_ ? old.right - old.left : old.bottom - old.top) + 3;
    SetWindowPos(control, nullptr, old.left - 2, old.top - 1, horizontal_ ? length : 5,
                 horizontal_ ? 5 : length, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (subclass_.install(control, &DividerLine::handle, this) != 1)
        return false;
    InvalidateRect(control, nullptr, TRUE);
    return true;
}

int DividerLine::handle(HWND window, UINT message, WPARAM, LPARAM, LRESULT* result, void* self)
{
    switch (message) {
    case WM_PAINT:
        static_cast<DividerLine*>(self)->paint(window);
        *result = 0;
        return 1;
    case WM_ERASEBKGND:
        *result = 1;
        return 1;
    default:
        return 0;
    }
}

void DividerLine::paint(HWND window) const
{
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window, &paint);
    RECT band{};
    GetClientRect(window, &band);
    fillStaticBackground(window, dc, band);
    const ThemePainter theme;
    // The fallback etches a single side of the band, the top or the left, so it shows as a line
    // and not a box.
    if (!theme.drawToolbarPart(window, dc, horizontal_ ? kToolbarSeparatorVert : kToolbarSeparator, band))
        DrawEdge(dc, &band, EDGE_ETCHED, horizontal_ ? BF_TOP : BF_LEFT);
    EndPaint(window, &paint);
}

} // namespace nivo
