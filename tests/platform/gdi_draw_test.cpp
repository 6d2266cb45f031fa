// Lines, fills, rounded regions, text and focus frames: which pixels each
// call covers, and which it must leave alone.

#include "platform/gdi.h"
#include "support/pixel_grid.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace mozarina::gdi {
namespace {

constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kInk = 0x123456;

using test_support::MarkGrid;

// '#' where the pixel is not white.
std::string Grid(const RasterSurface& s)
{
    return MarkGrid(s.Width(), s.Height(), [&](int x, int y) { return s.GetPixel(x, y) != kWhite; });
}

const auto Lines = test_support::Rows;
TEST(LineTo, CoversTheStartAndStopsBeforeTheEnd)
{
    // From (1, 1) to (5, 1) the line covers columns 1 to 4, but from (5, 1) to (1, 1) columns 5 to
    // 2, so swapping the ends moves it by one pixel.
    struct Case {
        const char* Name;
        int X1, Y1, X2, Y2;
        std::string Grid;
    } const cases[] = {
        { "rightwards", 1, 1, 5, 1, Lines({ "......", ".####.", "......", "......" }) },
        { "leftwards", 5, 1, 1, 1, Lines({ "......", "..####", "......", "......" }) },
        { "downwards", 2, 0, 2, 3, Lines({ "..#...", "..#...", "..#...", "......" }) },
        { "diagonal", 0, 0, 3, 3, Lines({ "#.....", ".#....", "..#...", "......" }) },
        { "no length", 2, 2, 2, 2, Lines({ "......", "......", "......", "......" }) },
        { "partly outside", -2, 3, 8, 3, Lines({ "......", "......", "......", "######" }) },
    };
    for (const Case& c : cases) {
        RasterSurface s(6, 4, kWhite);
        DeviceContext dc(s);
        dc.SelectPen(kInk);
        dc.MoveToEx(c.X1, c.Y1);
        dc.LineTo(c.X2, c.Y2);
        EXPECT_GRID_EQ(c.Grid, Grid(s)) << c.Name;
    }
}

TEST(LineTo, EndBecomesTheNextStart)
{
    RasterSurface s(5, 5, kWhite);
    DeviceContext dc(s);
    dc.SelectPen(kInk);
    dc.MoveToEx(0, 0);
    // Covers columns 0 to 3 of row 0 and moves the current position to (4, 0). The next call then
    // covers rows 0 to 3 of column 4, and (4, 4) stays white.
    dc.LineTo(4, 0);
    dc.LineTo(4, 4);
    // The second line starts on the pixel the first one stopped before.
    EXPECT_GRID_EQ(Lines({ "#####", "....#", "....#", "....#", "....." }), Grid(s));
}

TEST(FillRect, CoversLeftToRightMinusOneAndTopToBottomMinusOne)
{
    struct Case {
        const char* Name;
        // Left, top, right, bottom: { 1, 1, 4, 3 } fills columns 1 to 3 of rows 1 and 2. The
        // inverted row expects nothing, so the corners must not be put in order first.
        Rect Area;
        std::string Grid;
    } const cases[] = {
        { "inside", { 1, 1, 4, 3 }, Lines({ ".....", ".###.", ".###.", "....." }) },
        { "clipped", { -3, 2, 9, 9 }, Lines({ ".....", ".....", "#####", "#####" }) },
        { "empty", { 2, 2, 2, 3 }, Lines({ ".....", ".....", ".....", "....." }) },
        { "inverted", { 4, 3, 1, 1 }, Lines({ ".....", ".....", ".....", "....." }) },
        { "far outside", { 7, 7, 9, 9 }, Lines({ ".....", ".....", ".....", "....." }) },
    };
    for (const Case& c : cases) {
        RasterSurface s(5, 4, kWhite);
        FillRect(s, c.Area, kInk);
        EXPECT_GRID_EQ(c.Grid, Grid(s)) << c.Name;
    }
}

std::string RegionGrid(const QRegion& region, int w, int h)
{
    return MarkGrid(w, h, [&](int x, int y) { return region.contains(QPoint(x, y)); });
}

TEST(CreateRoundRectRgn, LeavesOutTheLastColumnAndRowAndRoundsTheCorners)
{
    struct Case {
        const char* Name;
        // The region starts at (0, 0). Right = 9 and Bottom = 6 give columns 0 to 7 and rows 0 to
        // 4; Ew and Eh are the width and height of the ellipse that rounds the corners.
        int Right, Bottom, Ew, Eh;
        std::string Grid;
    } const cases[] = {
        { "button shape 3 x 3", 9, 6, 3, 3,
            Lines({ ".######..", "########.", "########.", "########.", ".######..", "........." }) },
        { "7 x 7", 11, 9, 7, 7,
            Lines({ "...####....", ".########..", ".########..", "##########.", "##########.", ".########..",
                ".########..", "...####....", "..........." }) },
        { "no rounding", 5, 4, 0, 0, Lines({ "####.", "####.", "####.", "....." }) },
        { "nothing inside", 1, 1, 3, 3, Lines({ "....." }) },
    };
    for (const Case& c : cases) {
        // At least 5 x 1 pixels, so that the row with nothing inside still has a grid to compare:
        // Right = 1 and Bottom = 1 give ".....".
        const int w = std::max(c.Right, 5);
        const int h = std::max(c.Bottom, 1);
        EXPECT_GRID_EQ(c.Grid, RegionGrid(CreateRoundRectRgn(0, 0, c.Right, c.Bottom, c.Ew, c.Eh), w, h)) << c.Name;
    }
}

TEST(DrawFocusRect, InvertsEveryOtherEdgePixelAndUndoesItself)
{
    RasterSurface s(8, 6, kWhite);
    // A black pixel on the frame's corner, which tells inverting from painting black: it has to
    // turn white.
    s.SetPixel(1, 1, 0x000000);
    // The frame is the edge of columns 1 to 6 and rows 1 to 4. The pixels inverted are those with
    // an even x + y, such as (3, 1), (6, 2) and (2, 4).
    DrawFocusRect(s, { 1, 1, 7, 5 });
    EXPECT_GRID_EQ(Lines({ "........", "...#.#..", "......#.", ".#......", "..#.#.#.", "........" }), Grid(s));
    EXPECT_EQ(s.GetPixel(1, 1), kWhite) << "black inverted to white";
    EXPECT_EQ(s.GetPixel(6, 2), 0x000000u);
    DrawFocusRect(s, { 1, 1, 7, 5 });
    EXPECT_GRID_EQ(Lines({ "........", ".#......", "........", "........", "........", "........" }), Grid(s));

    RasterSurface line(6, 3, kWhite);
    // Top and bottom edge fall on the same row here. Inverting them one after the other would turn
    // the pixels back and leave the row white.
    DrawFocusRect(line, { 0, 1, 6, 2 });
    EXPECT_GRID_EQ(Lines({ "......", ".#.#.#", "......" }), Grid(line)) << "a one-row frame inverts each pixel once";
    DrawFocusRect(line, { 3, 3, 3, 5 });
    EXPECT_GRID_EQ(Lines({ "......", ".#.#.#", "......" }), Grid(line)) << "empty rectangle";
}

// Text drawn with one font, size and ink. Comparing two drawings avoids fixing the exact shape of
// a glyph.
class DrawTextTest : public ::testing::Test {
protected:
    static RasterSurface Surface(int w = 60, int h = 24)
    {
        RasterSurface s(w, h, kWhite);
        s.SetFontName(QStringLiteral("ＭＳ Ｐゴシック"));
        s.SetFontSize(9.75f);
        s.SetForeColor(kInk);
        return s;
    }
    static constexpr unsigned kCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    // `text` centred on a 60 x 24 surface.
    static RasterSurface Drawn(const QString& text)
    {
        RasterSurface s = Surface();
        DrawTextA(s, text, { 0, 0, 60, 24 }, kCentred);
        return s;
    }

    static int InkCount(const RasterSurface& s)
    {
        int n = 0;
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x)
                n += s.GetPixel(x, y) != kWhite;
        return n;
    }
    // The image moved by (dx, dy), white where nothing moved in.
    static std::string Shifted(const RasterSurface& s, int dx, int dy)
    {
        // Each target pixel looks back by (dx, dy): with dx = 10, column 10 shows column 0 of the
        // source. Columns 0 to 9 look at negative positions, where GetPixel must not give kInk.
        return MarkGrid(s.Width(), s.Height(), [&](int x, int y) { return s.GetPixel(x - dx, y - dy) == kInk; });
    }
};

TEST_F(DrawTextTest, SolidForeColourOnlyAndBackgroundKept)
{
    RasterSurface s = Surface();
    FillRect(s, { 0, 0, 30, 24 }, 0x00FF00);
    DrawTextA(s, QStringLiteral("変換"), { 0, 0, 60, 24 }, kCentred);
    int ink = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 60; ++x) {
            const Colour c = s.GetPixel(x, y);
            // Exact colours, so a smoothed glyph edge mixed from ink and background fails at once.
            ASSERT_TRUE(c == kInk || c == (x < 30 ? 0x00FF00u : kWhite)) << x << "," << y << "\n" << Grid(s);
            ink += c == kInk;
        }
    }
    EXPECT_GT(ink, 30);
}

TEST_F(DrawTextTest, CentredBothWaysInTheRectangle)
{
    RasterSurface base = Surface(80, 40);
    DrawTextA(base, QStringLiteral("OK"), { 0, 0, 60, 24 }, kCentred);
    struct Case {
        const char* Name;
        Rect Area;
        // How far the text has to move: half of what the rectangle grows, so 20 columns wider
        // gives 10 and 10 rows taller gives 5. A rectangle moved as a whole moves its text by the
        // same amount.
        int Dx, Dy;
    } const cases[] = {
        { "moved right and down", { 10, 6, 70, 30 }, 10, 6 },
        { "twenty wider", { 0, 0, 80, 24 }, 10, 0 },
        { "ten taller", { 0, 0, 60, 34 }, 0, 5 },
    };
    for (const Case& c : cases) {
        RasterSurface s = Surface(80, 40);
        DrawTextA(s, QStringLiteral("OK"), c.Area, kCentred);
        EXPECT_EQ(Shifted(s, 0, 0), Shifted(base, c.Dx, c.Dy)) << c.Name;
    }
}

TEST_F(DrawTextTest, PrefixUnderlinesAndDoubleAmpersandShowsOne)
{
    const RasterSurface plain = Drawn(QStringLiteral("OK"));
    const RasterSurface prefixed = Drawn(QStringLiteral("&OK"));

    // The difference is one underline below the "O" only.
    int top = 99, bottom = -1, left = 99, right = -1;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x)
            if (plain.GetPixel(x, y) != prefixed.GetPixel(x, y)) {
                // A pixel that differs must be ink in the prefixed drawing. The prefix therefore
                // adds ink and takes none away, which also shows that the letters did not shift.
                ASSERT_EQ(prefixed.GetPixel(x, y), kInk);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // Still -1 when the drawings are equal; the checks after it would then compare start values.
    ASSERT_GE(bottom, 0) << "no underline\n" << Grid(prefixed);
    EXPECT_EQ(top, bottom) << "one pixel high\n" << Grid(prefixed);
    int firstInk = 99, lastGlyphRow = -1;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x) {
            if (plain.GetPixel(x, y) == kInk) {
                firstInk = std::min(firstInk, x);
                lastGlyphRow = std::max(lastGlyphRow, y);
            }
        }
    // The underline may sit up to two rows above the lowest glyph row: with that row at 16, row 14
    // passes and 13 does not.
    EXPECT_GT(top, lastGlyphRow - 3) << "below the letters\n" << Grid(prefixed);
    EXPECT_LE(left, firstInk + 1);
    EXPECT_LT(right, 30) << "under the first letter only\n" << Grid(prefixed);

    struct Case {
        const char* Text;
        // Null asks for some ink, a text for none; the text itself is not compared.
        const char* Same;
    } const same[] = {
        { "A&&B", nullptr },
        { "&", "" },
        { "&&", nullptr },
    };
    for (const Case& c : same) {
        const RasterSurface s = Drawn(QString::fromUtf8(c.Text));
        if (c.Same)
            EXPECT_EQ(InkCount(s), 0) << c.Text;
        else
            EXPECT_GT(InkCount(s), 0) << c.Text;
    }
    const RasterSurface ab = Drawn(QStringLiteral("AB"));
    const RasterSurface escaped = Drawn(QStringLiteral("A&&B"));
    EXPECT_GT(InkCount(escaped), InkCount(ab)) << "the & is shown";
}

TEST_F(DrawTextTest, TextOutsideTheCodePageArrivesAsQuestionMarks)
{
    // The emoji is one character but two UTF-16 units, and one question mark is expected for it.
    const RasterSurface question = Drawn(QStringLiteral("A?"));
    const RasterSurface emoji = Drawn(QStringLiteral("A\U0001F600"));
    EXPECT_GRID_EQ(Grid(question), Grid(emoji));
    const RasterSurface kana = Drawn(QStringLiteral("ｸﾘｯﾌﾟ"));
    const RasterSurface questions = Drawn(QStringLiteral("????"));
    EXPECT_NE(Grid(kana), Grid(questions)) << "half-width katakana are in the code page";
}

TEST_F(DrawTextTest, OneLineClippedToTheRectangle)
{
    RasterSurface s = Surface(60, 40);
    // Ink may fall on columns 10 to 49 and rows 10 to 29, so text that runs over an edge has to be
    // cut there.
    DrawTextA(s, QStringLiteral("WWWWWWWWWW\r\nWWWWWWWWWW"), { 10, 10, 50, 30 }, kCentred);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (x < 10 || x >= 50 || y < 10 || y >= 30) {
                ASSERT_EQ(s.GetPixel(x, y), kWhite) << x << "," << y << "\n" << Grid(s);
            }
        }
    }
    EXPECT_GT(InkCount(s), 0);
}

} // namespace
} // namespace mozarina::gdi
