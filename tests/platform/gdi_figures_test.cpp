/*
 * Draws rectangles and rounded rectangles through a DeviceContext and checks which pixels get the
 * pen, the brush or neither. The first test compares whole figures with written-out grids, down to
 * figures cut by the surface and coordinates at the ends of int. The second has no grids to
 * compare with and checks symmetry and a thin, closed outline pixel by pixel. In both, pen and
 * brush are selected before the figure is drawn, and Grid turns the surface into text.
 */
#include "platform/gdi.h"
#include "support/pixel_grid.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace mozarina::gdi {
namespace {

constexpr Colour kPen = 0x000000;
constexpr Colour kBrush = 0x0000FF;
constexpr Colour kPaper = 0xFFFFFF;

// '#' pen, 'o' brush, '.' untouched paper.
std::string Grid(const RasterSurface& s)
{
    return test_support::CharGrid(s.Width(), s.Height(), [&](int x, int y) {
        const Colour c = s.GetPixel(x, y);
        // '?' stands in none of the expected grids, so a pixel with a blended or foreign colour
        // fails the comparison.
        return c == kPen ? '#' : c == kBrush ? 'o' : c == kPaper ? '.' : '?';
    });
}

using test_support::Rows;

// One figure on a surface of its own. Draw gets the context with pen and brush already selected;
// Brush = false selects no brush, and the inside must then keep the paper's colour.
struct FigureCase {
    const char* Name;
    int Width, Height;
    bool Brush;
    std::function<void(DeviceContext&)> Draw;
    std::string Expected;
};

TEST(GdiFigures, CoverLeftToRightMinusOneAndTopToBottomMinusOne)
{
    // Right and bottom are left out: Rectangle(1, 1, 6, 5) covers columns 1 to 5 and rows 1 to 4.
    // From 2 to 3 there is one column, and it is pen alone. From INT_MIN to INT_MAX the width is
    // 4294967295, more than an int holds. An ellipse larger than the figure counts as the figure's
    // own size, so 40 x 40 on 10 x 10 gives the same circle as 10 x 10.
    const std::vector<FigureCase> cases = {
        { "rectangle with brush: column 6 and row 5 stay untouched", 8, 7, true,
            [](DeviceContext& dc) { Rectangle(dc, 1, 1, 6, 5); },
            Rows({ "........", ".#####..", ".#ooo#..", ".#ooo#..", ".#####..", "........", "........" }) },
        { "rectangle without brush leaves the inside alone", 8, 7, false,
            [](DeviceContext& dc) { Rectangle(dc, 1, 1, 6, 5); },
            Rows({ "........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........", "........" }) },
        { "swapped corners draw the same figure", 8, 7, true, [](DeviceContext& dc) { Rectangle(dc, 6, 5, 1, 1); },
            Rows({ "........", ".#####..", ".#ooo#..", ".#ooo#..", ".#####..", "........", "........" }) },
        { "zero width draws nothing", 5, 5, true, [](DeviceContext& dc) { Rectangle(dc, 2, 1, 2, 4); },
            Rows({ ".....", ".....", ".....", ".....", "....." }) },
        { "one column is all outline", 5, 5, true, [](DeviceContext& dc) { Rectangle(dc, 2, 1, 3, 4); },
            Rows({ ".....", "..#..", "..#..", "..#..", "....." }) },
        { "two by two has no inside", 4, 4, true, [](DeviceContext& dc) { Rectangle(dc, 1, 1, 3, 3); },
            Rows({ "....", ".##.", ".##.", "...." }) },
        { "clipped at the surface's top left", 5, 5, true, [](DeviceContext& dc) { Rectangle(dc, -2, -2, 3, 3); },
            Rows({ "oo#..", "oo#..", "###..", ".....", "....." }) },
        { "far larger than the surface: only inside shows", 4, 3, true,
            [](DeviceContext& dc) { Rectangle(dc, -30000, -30000, 30000, 30000); }, Rows({ "oooo", "oooo", "oooo" }) },
        { "extreme coordinates and ellipse: the surface lies in the middle", 4, 3, true,
            [](DeviceContext& dc) { RoundRect(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MAX); },
            Rows({ "oooo", "oooo", "oooo" }) },
        { "round rect with a flat ellipse is a rectangle", 8, 7, true,
            [](DeviceContext& dc) { RoundRect(dc, 1, 1, 6, 5, 0, 0); },
            Rows({ "........", ".#####..", ".#ooo#..", ".#ooo#..", ".#####..", "........", "........" }) },
        { "round rect with a tiny ellipse keeps square corners", 6, 5, true,
            [](DeviceContext& dc) { RoundRect(dc, 0, 0, 6, 5, 3, 3); },
            Rows({ "######", "#oooo#", "#oooo#", "#oooo#", "######" }) },
        { "round rect 6 x 6 corners", 13, 9, true, [](DeviceContext& dc) { RoundRect(dc, 0, 0, 12, 8, 6, 6); },
            Rows({ ".##########..", "#oooooooooo#.", "#oooooooooo#.", "#oooooooooo#.", "#oooooooooo#.", "#oooooooooo#.",
                "#oooooooooo#.", ".##########..", "............." }) },
        { "round rect as wide as its ellipse is a circle", 10, 10, true,
            [](DeviceContext& dc) { RoundRect(dc, 0, 0, 10, 10, 10, 10); },
            Rows({ "...####...", "..#oooo#..", ".#oooooo#.", "#oooooooo#", "#oooooooo#", "#oooooooo#", "#oooooooo#",
                ".#oooooo#.", "..#oooo#..", "...####..." }) },
        { "an ellipse larger than the figure is cut down to it", 10, 10, true,
            [](DeviceContext& dc) { RoundRect(dc, 0, 0, 10, 10, 40, 40); },
            Rows({ "...####...", "..#oooo#..", ".#oooooo#.", "#oooooooo#", "#oooooooo#", "#oooooooo#", "#oooooooo#",
                ".#oooooo#.", "..#oooo#..", "...####..." }) },
        { "round rect 10 x 10 corners, no brush", 24, 12, false,
            [](DeviceContext& dc) { RoundRect(dc, 0, 0, 24, 12, 10, 10); },
            Rows({ "...##################...", "..#..................#..", ".#....................#.",
                "#......................#", "#......................#", "#......................#",
                "#......................#", "#......................#", "#......................#",
                ".#....................#.", "..#..................#..", "...##################..." }) },
    };
    for (const FigureCase& c : cases) {
        RasterSurface surface(c.Width, c.Height, kPaper);
        DeviceContext dc(surface);
        dc.SelectPen(kPen);
        dc.SelectBrush(c.Brush ? std::optional<Colour>(kBrush) : std::nullopt);
        c.Draw(dc);
        EXPECT_GRID_EQ(c.Expected, Grid(surface)) << c.Name;
    }
}

// Every rounded figure, whatever its ellipse, is mirror-symmetric, its
// outline is one pixel thin (no 2 x 2 block of pen) and closed (the inside
// never touches the paper side by side).
TEST(GdiFigures, RoundedOutlinesAreThinClosedAndSymmetric)
{
    // Width, height, ellipse width, ellipse height. The rows mix odd and even sizes, and 50 x 50
    // on 40 x 12 has an ellipse larger than its figure.
    const int sizes[][4] = { { 30, 20, 10, 10 }, { 30, 20, 4, 4 }, { 30, 20, 5, 7 }, { 30, 20, 19, 13 },
        { 25, 25, 25, 25 }, { 40, 12, 50, 50 }, { 9, 30, 8, 30 }, { 16, 16, 11, 11 } };
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        // One pixel of paper on each side, so that the figure's outer neighbours can be read.
        // Column x mirrors to w + 1 - x: for w = 30, column 1 to 30 and 0 to 31.
        RasterSurface surface(w + 2, h + 2, kPaper);
        DeviceContext dc(surface);
        dc.SelectPen(kPen);
        dc.SelectBrush(kBrush);
        RoundRect(dc, 1, 1, w + 1, h + 1, size[2], size[3]);
        const std::string grid = Grid(surface);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " ellipse " << size[2] << "x" << size[3] << "\n" << grid);
        for (int y = 0; y < h + 2; ++y) {
            for (int x = 0; x < w + 2; ++x) {
                const Colour c = surface.GetPixel(x, y);
                ASSERT_EQ(c, surface.GetPixel(w + 1 - x, y)) << "left-right mirror at " << x << "," << y;
                ASSERT_EQ(c, surface.GetPixel(x, h + 1 - y)) << "top-bottom mirror at " << x << "," << y;
                // The block reaches one pixel right and down, so the last column and row start
                // none.
                if (x + 1 < w + 2 && y + 1 < h + 2) {
                    const bool block = c == kPen && surface.GetPixel(x + 1, y) == kPen
                        && surface.GetPixel(x, y + 1) == kPen && surface.GetPixel(x + 1, y + 1) == kPen;
                    // A figure two pixels wide or high is outline throughout, and 2 x 2 blocks of
                    // pen are right there.
                    ASSERT_FALSE(block && w > 2 && h > 2) << "2x2 pen block at " << x << "," << y;
                }
                if (c == kBrush) {
                    // Neighbours across a corner are left out, as a thin outline steps diagonally
                    // there and the brush may touch paper corner to corner.
                    for (auto [dx, dy] : { std::pair { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } })
                        ASSERT_NE(surface.GetPixel(x + dx, y + dy), kPaper) << "leak at " << x << "," << y;
                }
            }
        }
        // The extreme rows and columns are reached.
        EXPECT_EQ(surface.GetPixel((w + 2) / 2, 1), kPen);
        // For h = 20 this is row 11 in the first column of the figure. The mirror checks above
        // carry the result over to the last column.
        EXPECT_EQ(surface.GetPixel(1, (h + 2) / 2), kPen);
    }
}

} // namespace
} // namespace mozarina::gdi
