#pragma once
// The problem-report dialog's special controls: a link text over SysLink, a self-drawn label, and a
// themed divider line.
#include "base/handles_win32.h"
#include "base/string.h"
#include "base/window_subclass.h"

#include <windows.h>

namespace nivo {

// A SysLink control over a rectangle of the dialog; a click (or Enter) on a link opens its URL.
class LinkText {
public:
    LinkText() = default;
    ~LinkText() { destroy(); }
    LinkText(const LinkText&) = delete;
    LinkText& operator=(const LinkText&) = delete;

    // `rect` in dialog units. On success the static control of the same role is hidden; false when the
    // link control cannot be made (then that static shows the text instead).
    bool create(HWND dialog, RECT rect, const String& text, HWND plainControl);
    void destroy();
    HWND window() const { return window_; }
    // The dialog forwards every WM_NOTIFY; true when it was this link's click.
    bool onNotify(const NMHDR& header) const;

private:
    HWND window_ = nullptr;
};

// Takes over a static control: keeps its text, clears the window text and draws the text itself in its
// own font and colour, keeping the static's alignment.
class LabelControl {
public:
    LabelControl() = default;
    ~LabelControl() { release(); }
    LabelControl(const LabelControl&) = delete;
    LabelControl& operator=(const LabelControl&) = delete;

    // `font` is copied. With `fitFrom` > 0 the height starts there and is lowered until the text, as one
    // line, fits strictly inside the control (down to 4).
    bool takeOver(HWND control, const LOGFONTA& font, COLORREF colour, int fitFrom = 0);
    void setText(const String& text);
    void release();
    const String& text() const { return text_; }
    int fontHeight() const { return fontHeight_; }

private:
    static int handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* self);
    void paint(HWND window) const;
    void fit();

    WindowSubclass<subclass_tag::kReportLabel> subclass_;
    HWND window_ = nullptr;
    String text_;
    LOGFONTA logFont_{};
    GdiObject<HFONT> font_;
    COLORREF colour_ = 0;
    int fitFrom_ = 0;
    int fontHeight_ = 0;
};

// Takes over an etched static line: a transparent band 5 pixels across, painted with the toolbar
// theme's separator when themes are active, else with an etched edge.
class DividerLine {
public:
    DividerLine() = default;
    ~DividerLine() { release(); }
    DividerLine(const DividerLine&) = delete;
    DividerLine& operator=(const DividerLine&) = delete;

    bool takeOver(HWND control);
    void release() { subclass_.release(); }

private:
    static int handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* self);
    void paint(HWND window) const;

    WindowSubclass<subclass_tag::kReportDivider> subclass_;
    bool horizontal_ = true;
};

// Fills a control's background the way its parent colours statics (the dialog's white).
void fillStaticBackground(HWND control, HDC dc, const RECT& rect);

} // namespace nivo
