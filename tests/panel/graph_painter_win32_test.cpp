/*
 * Draws traffic graphs into an in-memory bitmap and reads the pixels back, so colours and edges
 * can be checked without a window or a browser. Canvas owns the bitmap and its device context; a
 * GraphPainter is made for one target in a PanelModel and gets that context through Draw. Expected
 * positions come from computeGraphLines, called with the item's history and the same bounds. A
 * painter from create carries one reference, which a test hands to a ComPtr or releases itself.
 */
#include "panel/graph_painter.h"

#include "panel/graph_points.h"
#include "panel/panel_fixture.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace nivo {

using fakes::PanelModel;

namespace {

// The three channels differ, so a mix-up of red and blue would show in comparisons with it.
constexpr COLORREF kBackground = RGB(1, 2, 3);

// A 32-bit bitmap selected into a memory device context, filled with one colour.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ =
            CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels_), nullptr, 0);
        previous_ = SelectObject(dc_, bitmap_);
        for (int i = 0; i < width * height; ++i)
            pixels_[i] = 0x00010203; // kBackground as 0x00RRGGBB
    }
    ~Canvas()
    {
        // A bitmap cannot be deleted while it is selected into a device context, so the earlier
        // one goes back first.
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    COLORREF at(int x, int y) const
    {
        // GDI may still hold drawing calls in a batch; they must reach the bitmap before its
        // memory is read directly.
        GdiFlush();
        // Rows of 32-bit pixels need no padding, so row y starts at y * width_: with width 200,
        // (6, 20) is index 4006.
        const std::uint32_t p = pixels_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    int countOf(COLORREF colour) const
    {
        int n = 0;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x)
                n += at(x, y) == colour ? 1 : 0;
        }
        return n;
    }

private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    // Memory of the bitmap itself, so it goes when the bitmap is deleted.
    std::uint32_t* pixels_ = nullptr;
};

} // namespace

TEST(GraphPainter, OneObjectWithTheThreeBehaviorInterfaces)
{
    PanelModel m;
    GraphPainter* painter = GraphPainter::create(m.model, {GraphTarget::Kind::Item, 7});
    ASSERT_NE(nullptr, painter);
    ComPtr<IElementBehaviorFactory> factory;
    factory.Attach(painter); // takes the creator's reference
    ComPtr<IUnknown> unknown;
    ComPtr<IElementBehavior> behavior;
    ComPtr<IHTMLPainter> htmlPainter;
    ASSERT_EQ(S_OK, factory.As(&unknown));
    ASSERT_EQ(S_OK, factory.As(&behavior));
    ASSERT_EQ(S_OK, behavior.As(&htmlPainter));
    // COM identity: asking any interface of one object for IUnknown must give the same pointer.
    EXPECT_EQ(static_cast<IUnknown*>(factory.Get()), unknown.Get());
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(E_NOINTERFACE, factory.As(&dispatch));

    ComPtr<IElementBehavior> found;
    ASSERT_EQ(S_OK, factory->FindBehavior(nullptr, nullptr, nullptr, &found));
    EXPECT_EQ(behavior.Get(), found.Get());
    EXPECT_EQ(S_OK, behavior->Init(nullptr));
    EXPECT_EQ(S_OK, behavior->Notify(0, nullptr));
    EXPECT_EQ(S_OK, behavior->Detach());

    HTML_PAINTER_INFO info{};
    // Both fields start with values other than the expected 2, which proves that GetPainterInfo
    // overwrites them.
    info.lFlags = 0x100;
    info.lZOrder = 9;
    ASSERT_EQ(S_OK, htmlPainter->GetPainterInfo(&info));
    EXPECT_EQ(2, info.lFlags);  // transparent
    EXPECT_EQ(2, info.lZOrder); // replaces the element's content
    EXPECT_EQ(S_OK, htmlPainter->OnResize(SIZE{10, 10}));
    // The count: every interface adds to the same one.
    const ULONG count = factory->AddRef();
    EXPECT_EQ(count - 1, htmlPainter->Release());
}

TEST(GraphPainter, DrawsBothSeriesWithTheirPens)
{
    PanelModel m;
    // Must come before addItem, which writes into the last completed slot; later ticks could
    // expire a silent item.
    m.advanceTo(10);
    MonitorObject& adapter = m.addAdapter("LAN", "10.0.0.1", true);
    TrafficItem& item = m.addItem(adapter, "HTTP", 1000, 500);
    Canvas canvas(200, 40);
    GraphPainter* painter = GraphPainter::create(m.model, {GraphTarget::Kind::Item, item.id});
    ASSERT_NE(nullptr, painter);
    // Right and bottom are exclusive: the rows run from 3 to 20, a height of 17 between the lowest
    // and highest point.
    const RECT bounds{6, 3, 191, 21}; // an item's graph element
    ASSERT_EQ(S_OK, painter->Draw(bounds, bounds, 0, canvas.dc(), nullptr));

    GraphLines lines;
    computeGraphLines(item.history, m.model.sampleIndex(), false, {6, 3, 191, 21}, lines);
    const COLORREF down = RGB(0x66, 0x91, 0xFF);
    const COLORREF up = RGB(0xBB, 0x4D, 0x50);
    // The silent past lies on the bottom row (bottom - 1), the down line drawn over the up line.
    for (std::uint32_t k = 0; k < kGraphPoints - 1; ++k) {
        EXPECT_EQ(20, lines.down[k].y);
        EXPECT_EQ(down, canvas.at(lines.down[k].x, 20)) << k;
    }
    // The last second: down at the top row, up halfway; both lines climb to it.
    EXPECT_EQ(3, lines.down[49].y);
    // 500 is half the maximum of 1000: 20 - 17 * 0.5 = 11.5, truncated to 11.
    EXPECT_EQ(11, lines.up[49].y);
    EXPECT_GT(canvas.countOf(up), 0);
    // A flat line would colour 185 pixels, x 6 to 190. The climb from (187, 20) to (191, 3) must
    // add more.
    EXPECT_GT(canvas.countOf(down), 185);
    // Nothing outside the element: no axes, no fill, no background.
    for (int x = 0; x < 200; ++x) {
        EXPECT_EQ(kBackground, canvas.at(x, 2)) << x;
        EXPECT_EQ(kBackground, canvas.at(x, 21)) << x;
    }
    painter->Release();
}

TEST(GraphPainter, CpuShowsOnlyItsUsageAndAGoneTargetNothing)
{
    PanelModel m;
    m.advanceTo(2);
    MonitorObject& cpu = m.addMeter(kObjectCollapsed | kObjectCpu);
    cpu.history[m.model.lastCompletedSlot()] = {100, 100};
    const RECT bounds{0, 0, 190, 18};
    {
        Canvas canvas(200, 20);
        GraphPainter* painter = GraphPainter::create(m.model, {GraphTarget::Kind::Object, cpu.id});
        ASSERT_EQ(S_OK, painter->Draw(bounds, bounds, 0, canvas.dc(), nullptr));
        painter->Release();
        EXPECT_EQ(0, canvas.countOf(RGB(0xBB, 0x4D, 0x50)));
        EXPECT_GT(canvas.countOf(RGB(0x66, 0x91, 0xFF)), 0);
    }
    {
        Canvas canvas(200, 20);
        // No item has this id, so Draw succeeds without touching a pixel; a null device context is
        // accepted in the same way.
        GraphPainter* painter = GraphPainter::create(m.model, {GraphTarget::Kind::Item, cpu.id + 1000});
        EXPECT_EQ(S_OK, painter->Draw(bounds, bounds, 0, canvas.dc(), nullptr));
        EXPECT_EQ(S_OK, painter->Draw(bounds, bounds, 0, nullptr, nullptr));
        painter->Release();
        EXPECT_EQ(200 * 20, canvas.countOf(kBackground));
    }
}

} // namespace nivo
