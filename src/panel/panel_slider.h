#pragma once
// The docked panel's animation: it slides out of the screen edge where the taskbar is, grows and
// shrinks in steps of 10 pixels, and keeps its right or bottom edge in place while it does. This is
// the geometry and state; the Windows PanelSlider drives it with a 10-ms timer.
#include <cstdint>
#include <functional>

namespace nivo {

enum class DockEdge { Left = 0, Right = 1, Top = 2, Bottom = 3 };

struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
};

// The edge the taskbar takes: from the work area against the screen, else from the auto-hide bars
// (`hasAutoHideBar` asked for Bottom, Left, Top in that order); Right when there is none.
DockEdge chooseDockEdge(const ScreenRect& workArea, std::int32_t screenWidth, std::int32_t screenHeight,
                        const std::function<bool(DockEdge)>& hasAutoHideBar);

class SlideAnimation {
public:
    static constexpr std::int32_t kStep = 10;
    static constexpr std::uint32_t kResizing = 2; // the running shrink is a resize, not a close
    static constexpr std::uint32_t kClosing = 4;  // sliding out to close

    enum class Timer { None, Grow, Shrink };
    struct TickResult {
        bool finished = false;
        bool close = false; // the window has slid out: close it
    };

    // Start of a slide-in: zero extent at the edge's corner of the work area, the content size as target.
    void begin(DockEdge edge, const ScreenRect& workArea, std::int32_t width, std::int32_t height);
    TickResult growTick();
    TickResult shrinkTick();
    // A close: shrink to nothing. Also turns a running shrinking resize into a close.
    void beginClose();
    // A size change of the shown panel; the timer to start (None when nothing moves or while closing).
    Timer beginResize(const ScreenRect& workArea, std::int32_t currentWidth, std::int32_t currentHeight,
                      std::int32_t width, std::int32_t height);

    DockEdge edge() const { return edge_; }
    std::int32_t x() const { return x_; }
    std::int32_t y() const { return y_; }
    std::int32_t cx() const { return cx_; }
    std::int32_t cy() const { return cy_; }
    std::int32_t target() const { return target_; }
    std::uint32_t flags() const { return flags_; }
    bool closing() const { return (flags_ & kClosing) != 0; }

private:
    bool horizontal() const { return edge_ == DockEdge::Left || edge_ == DockEdge::Right; }
    std::int32_t& extent() { return horizontal() ? cx_ : cy_; }
    // Moves the far side (x for Right, y for Bottom) by `delta`, for the edges that keep their
    // right or bottom side in place.
    void moveFarSide(std::int32_t delta);

    DockEdge edge_ = DockEdge::Right;
    std::int32_t x_ = 0;
    std::int32_t y_ = 0;
    std::int32_t cx_ = 0;
    std::int32_t cy_ = 0;
    std::int32_t target_ = 0;
    std::int32_t growStep_ = kStep;
    std::int32_t shrinkStep_ = kStep;
    std::uint32_t flags_ = 0;
};

} // namespace nivo
