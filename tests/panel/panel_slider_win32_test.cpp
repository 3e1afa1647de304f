// The slide animation and the drag on real windows.
#include "panel/panel_drag.h"
#include "panel/panel_slider_win32.h"

#include "base/sync.h"

#include <gtest/gtest.h>

namespace nivo {

namespace {

// A popup that forwards its timers to the slider and its own mouse messages to the drag, as the panel
// window does.
PanelSlider* activeSlider = nullptr;
PanelDrag* activeDrag = nullptr;

LRESULT CALLBACK popupProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && activeSlider && activeSlider->onTimer(window, wParam))
        return 0;
    if (activeDrag)
        activeDrag->onPanelMessage(message, lParam);
    if (message == WM_DESTROY && activeSlider)
        activeSlider->windowDestroyed(window);
    return DefWindowProcA(window, message, wParam, lParam);
}

ATOM registerTestClass()
{
    static const ATOM registered = [] {
        WNDCLASSA type{};
        type.lpfnWndProc = popupProcedure;
        type.hInstance = GetModuleHandleA(nullptr);
        type.lpszClassName = "NivoSliderTest";
        return RegisterClassA(&type);
    }();
    return registered;
}

HWND createPopup(int width, int height)
{
    EXPECT_NE(0, registerTestClass());
    return CreateWindowExA(WS_EX_TOOLWINDOW, "NivoSliderTest", "", WS_POPUP, 0, 0, width, height, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
}

RECT rectOf(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// Dispatches messages until `done` holds or two seconds pass.
template <typename Done> bool pumpUntil(Done&& done)
{
    Event never;
    never.create(true, false);
    const std::uint64_t end = GetTickCount64() + 2000;
    while (!done() && GetTickCount64() < end)
        waitPumping(never, 10);
    return done();
}

void pumpFor(std::uint32_t milliseconds)
{
    Event never;
    never.create(true, false);
    waitPumping(never, milliseconds);
}

// A plain child window that answers hit tests as itself (a static control would be transparent).
HWND createChild(HWND parent)
{
    EXPECT_NE(0, registerTestClass());
    return CreateWindowExA(0, "NivoSliderTest", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, parent, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

struct SliderTest : ::testing::Test {
    void SetUp() override { activeSlider = &slider; }
    void TearDown() override { activeSlider = nullptr; }
    PanelSlider slider;
};

} // namespace

TEST_F(SliderTest, SlidesInToTheCornerResizesAndSlidesOutToClose)
{
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    HWND window = createPopup(358, 95);
    ASSERT_NE(nullptr, window);

    const std::uint64_t start = GetTickCount64();
    slider.slideIn(window);
    EXPECT_TRUE(IsWindowVisible(window));
    const DockEdge edge = slider.animation().edge();
    std::printf("dock edge %d, work area %ld,%ld-%ld,%ld\n", static_cast<int>(edge), work.left, work.top,
                work.right, work.bottom);
    ASSERT_TRUE(pumpUntil([&] {
        const RECT r = rectOf(window);
        return r.right - r.left == 358 && r.bottom - r.top == 95;
    }));
    std::printf("slide in: %llu ms\n", static_cast<unsigned long long>(GetTickCount64() - start));
    const RECT shown = rectOf(window);
    // Docked in the corner of the work area at the taskbar's edge.
    if (edge == DockEdge::Right || edge == DockEdge::Bottom) {
        EXPECT_EQ(work.right, shown.right);
        EXPECT_EQ(work.bottom, shown.bottom);
    }

    // A resize to the same size starts nothing; a larger one grows with the far side kept.
    slider.slideResize(358, 95);
    EXPECT_EQ(SlideAnimation::kResizing & slider.animation().flags(), 0u);
    slider.slideResize(358, 150);
    ASSERT_TRUE(pumpUntil([&] { return rectOf(window).bottom - rectOf(window).top == 150; }));
    EXPECT_EQ(work.bottom, rectOf(window).bottom);

    // Sliding out waits while dispatching messages, then the window is closed.
    slider.slideOut(true);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, slider.window());
}

// A timer procedure (stdcall on 32-bit Windows, so no lambda).
void CALLBACK destroyActiveSliderWindow(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    if (activeSlider && activeSlider->window())
        DestroyWindow(activeSlider->window());
}

TEST_F(SliderTest, DestroyingTheWindowReleasesAWaitingSlideOut)
{
    HWND window = createPopup(200, 60);
    slider.slideIn(window);
    ASSERT_TRUE(pumpUntil([&] { return rectOf(window).right - rectOf(window).left == 200; }));
    // Something else destroys the window while the slide out runs (the page's Close, exit).
    SetTimer(nullptr, 0, 30, destroyActiveSliderWindow);
    const std::uint64_t start = GetTickCount64();
    slider.slideOut(true);
    EXPECT_LT(GetTickCount64() - start, 1500u);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, slider.window());
}

TEST(PanelDrag, MovesThePanelWithTheDocumentWindowsMouseAndEndsOnRelease)
{
    HWND panel = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP | WS_VISIBLE, 300, 200, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND document = createChild(panel);
    ASSERT_NE(nullptr, document);
    const WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(document, GWLP_WNDPROC));
    SetCursorPos(310, 205);
    const char* name = "_C_SubClassing_Property_69657375";

    PanelDrag drag;
    drag.start(panel, document);
    ASSERT_TRUE(drag.dragging());
    EXPECT_NE(nullptr, GetPropA(document, name));
    EXPECT_EQ(panel, GetCapture());
    // The start point is (10, 5) in the panel; a move seen at (30, 25) moves the panel by (20, 20).
    SendMessageA(document, WM_MOUSEMOVE, 0, MAKELPARAM(30, 25));
    EXPECT_EQ(320, rectOf(panel).left);
    EXPECT_EQ(220, rectOf(panel).top);
    EXPECT_EQ(200, rectOf(panel).right - rectOf(panel).left);
    // Negative coordinates are read as signed.
    SendMessageA(document, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(-10), 5));
    EXPECT_EQ(300, rectOf(panel).left);

    SendMessageA(document, WM_LBUTTONUP, 0, 0);
    EXPECT_FALSE(drag.dragging());
    EXPECT_EQ(nullptr, GetPropA(document, name));
    EXPECT_EQ(original, reinterpret_cast<WNDPROC>(GetWindowLongPtrA(document, GWLP_WNDPROC)));
    EXPECT_NE(panel, GetCapture());
    // After the drag, moves go nowhere.
    SendMessageA(document, WM_MOUSEMOVE, 0, MAKELPARAM(90, 90));
    EXPECT_EQ(300, rectOf(panel).left);
    DestroyWindow(panel);
}

void moveMouseTo(int x, int y)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
}

TEST(PanelDrag, TheMouseCapturedForThePanelMovesIt)
{
    // Real mouse input: with the capture on the panel, the moves go to the panel's own procedure.
    HWND panel = createPopup(200, 100);
    ASSERT_NE(nullptr, panel);
    SetWindowPos(panel, HWND_TOPMOST, 300, 200, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    HWND document = createChild(panel);
    moveMouseTo(310, 205);
    pumpUntil([] {
        POINT cursor{};
        return GetCursorPos(&cursor) && cursor.x == 310 && cursor.y == 205;
    });
    PanelDrag drag;
    activeDrag = &drag;
    drag.start(panel, document);
    ASSERT_TRUE(drag.dragging());
    ASSERT_EQ(panel, GetCapture());

    // The start point is (10, 5) in the panel: the mouse at (350, 260) puts the panel at (340, 255).
    // Wine's virtual desktop then reports one more move at the same client point, as if the cursor
    // had moved with the window, so the panel may go further the same way; it never stays put.
    moveMouseTo(350, 260);
    EXPECT_TRUE(pumpUntil([&] { return rectOf(panel).left >= 340 && rectOf(panel).top >= 255; }))
        << rectOf(panel).left << "," << rectOf(panel).top;
    SendMessageA(panel, WM_LBUTTONUP, 0, 0);
    EXPECT_FALSE(drag.dragging());
    EXPECT_NE(panel, GetCapture());
    const RECT released = rectOf(panel);
    moveMouseTo(100, 100);
    pumpFor(200);
    EXPECT_EQ(released.left, rectOf(panel).left); // after the release, moves go nowhere
    activeDrag = nullptr;
    DestroyWindow(panel);
}

TEST(PanelDrag, WithoutTrackMouseEventAPollingTimerEndsTheDragOnLeaving)
{
    HWND panel = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "STATIC", "", WS_POPUP | WS_VISIBLE, 300,
                                 200, 200, 100, nullptr, nullptr, nullptr, nullptr);
    HWND document = createChild(panel);
    SetCursorPos(350, 250);
    PanelDrag drag;
    drag.setTrackMouseEventForTest(false);
    drag.start(panel, document);
    ASSERT_TRUE(drag.dragging());
    // Inside the window the drag goes on; outside, the first tick posts the leave notice.
    pumpFor(300);
    EXPECT_TRUE(drag.dragging());
    SetCursorPos(50, 50);
    EXPECT_TRUE(pumpUntil([&] { return !drag.dragging(); }));
    EXPECT_EQ(nullptr, drag.subclassedWindow());
    DestroyWindow(panel);
}

} // namespace nivo
