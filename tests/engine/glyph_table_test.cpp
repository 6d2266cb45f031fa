/*
 * Checks how much white and how even a tone is measured in a cell of pixels, then how a scan of a
 * font turns those measures into a table of glyph tones. The first tests measure small cells drawn
 * by hand, where the result can be worked out on paper. The later ones set a font on a surface and
 * scan it, which also resizes and recolours that surface. They hold the table, its cell size and
 * its range against the text size of "A", against each other and against pixel counts written down
 * for one size.
 */
#include "engine/conversion_engine.h"
#include "platform/cp932.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace mozarina {
namespace {

// A cell of the given size with `white` pure-white pixels, the rest `ink`.
RasterSurface Cell(int w, int h, int white, Colour ink = 0x000000)
{
    RasterSurface cell(w, h, ink);
    // Fills row by row from the top left, so 60 white pixels in a 7 x 12 cell make eight full rows
    // and four pixels of the ninth. `white` must not exceed w * h.
    for (int i = 0; i < white; ++i)
        cell.SetPixel(i % w, i / w, 0xFFFFFF);
    return cell;
}

TEST(WhiteShare, CountsOnlyExactWhiteAsWhite)
{
    struct Case {
        const char* Name;
        int W, H, White;
        Colour Ink;
        float Expected;
    };
    // Expected values are worked out in double and narrowed once, as the comparison below is
    // exact. 0xFEFEFE is one step short of white, yet only the 8 true white pixels of 16 count: 8
    // / 16 * 255 = 127.5.
    const Case cases[] = {
        { "7x12 with 60 white", 7, 12, 60, 0x000000, static_cast<float>(60.0 / 84.0 * 255.0) },
        { "all white", 5, 4, 20, 0x000000, 255.0f },
        { "all black", 5, 4, 0, 0x000000, 0.0f },
        { "anti-aliased gray is ink", 4, 4, 8, 0xFEFEFE, 127.5f },
        { "white but for blue", 2, 1, 0, 0xFEFFFF, 0.0f },
        { "one pixel", 1, 1, 1, 0x000000, 255.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(WhiteShare(Cell(c.W, c.H, c.White, c.Ink)), c.Expected);
    }
    // 60 / 84 * 255 is 182.142857...; stored as the nearest float.
    EXPECT_FLOAT_EQ(WhiteShare(Cell(7, 12, 60)), 182.142857f);
}

// With no pixels the share would be 0 / 0. An empty surface must give full white instead, for the
// mean as well as for the share.
TEST(WhiteShare, EmptySurfaceIsWhiteNotNaN)
{
    const float share = WhiteShare(RasterSurface(0, 0));
    EXPECT_FALSE(std::isnan(share));
    EXPECT_EQ(share, 255.0f);
    EXPECT_EQ(MeasureTones(RasterSurface(0, 0)).Mean, 255.0f);
}

// The mean counts a faint anti-aliased pixel as nearly white, where the
// white share counts it as ink; only a cell of uneven tone has grain.
TEST(MeasureTones, MeanLightnessAndGrainBesideTheWhiteShare)
{
    struct Case {
        const char* Name;
        int W, H, White;
        Colour Ink;
        float WhiteShare, Mean;
        bool Grainy;
    };
    // In "faint gray" the mean is (8 * 255 + 8 * 250) / 16 = 252.5, while the white share stays
    // 127.5. "one channel" shows the three channels weighing the same: 255 / 3 = 85. "flat gray"
    // is dark but even, so it has no grain.
    const Case cases[] = {
        { "all white", 5, 4, 20, 0x000000, 255.0f, 255.0f, false },
        { "all black", 5, 4, 0, 0x000000, 0.0f, 0.0f, false },
        { "half black", 4, 4, 8, 0x000000, 127.5f, 127.5f, true },
        { "faint gray", 4, 4, 8, 0xFAFAFA, 127.5f, 252.5f, true },
        { "flat gray", 3, 6, 0, 0x808080, 0.0f, 128.0f, false },
        { "one channel", 1, 1, 0, 0x0000FF, 0.0f, 85.0f, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const CellTones tones = MeasureTones(Cell(c.W, c.H, c.White, c.Ink));
        EXPECT_EQ(tones.White, c.WhiteShare);
        EXPECT_EQ(tones.Mean, c.Mean);
        if (c.Grainy)
            EXPECT_GT(tones.Grain, 0.0f);
        else
            EXPECT_EQ(tones.Grain, 0.0f);
    }
    // The same ink in a stroke from top to bottom or gathered in a corner:
    // the gathered one is the grainier, the stroke tiling into even stripes
    // that half a cell's blur all but smooths away.
    RasterSurface line(8, 16, 0xFFFFFF), corner(8, 16, 0xFFFFFF);
    // Both shapes take 16 black pixels, one full column against a 4 x 4 block, so that the means
    // agree exactly and only the arrangement can change the grain.
    for (int i = 0; i < 16; ++i) {
        line.SetPixel(3, i, 0x000000);
        corner.SetPixel(i % 4, i / 4, 0x000000);
    }
    EXPECT_EQ(MeasureTones(line).Mean, MeasureTones(corner).Mean);
    EXPECT_LT(MeasureTones(line).Grain, MeasureTones(corner).Grain);
}

TEST(GetTextSize, MeasuresTheAdvanceAndLineHeight)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, 12);
    const auto [cx, cy] = GetTextSize(cell.Font(), "A");
    EXPECT_GT(cx, 0);
    EXPECT_GT(cy, cx) << "a cell of a fixed-pitch face is taller than wide";
    const auto [cx3, cy3] = GetTextSize(cell.Font(), "AAA");
    // Exact multiples: the advance must gain nothing from rounding or spacing between characters.
    EXPECT_EQ(cx3, 3 * cx);
    EXPECT_EQ(cy3, cy);
}

// The parameter is the font size in points.
class ScanGlyphsTest : public ::testing::TestWithParam<int> { };

TEST_P(ScanGlyphsTest, MeasuresCodes31To255InTheCellOfA)
{
    // Starts with a wrong size and an odd colour, so the checks below pass only if the scan itself
    // sizes the cell to "A" and sets white behind black.
    RasterSurface cell(3, 3, 0x123456);
    SetFont(cell, kScanFace, GetParam());
    GlyphSet engine = ScanGlyphs(cell);

    const auto [cx, cy] = GetTextSize(cell.Font(), "A");
    EXPECT_EQ(cell.Width(), cx);
    EXPECT_EQ(cell.Height(), cy);
    EXPECT_EQ(engine.CellW, cx);
    EXPECT_EQ(engine.CellH, cy);
    EXPECT_TRUE(engine.Usable());
    EXPECT_EQ(cell.BackColor(), 0xFFFFFFu);
    EXPECT_EQ(cell.ForeColor(), 0x000000u);

    for (int code = 0; code <= 30; ++code)
        EXPECT_EQ(engine.GlyphTable[code].White, kUnmeasured) << code;
    EXPECT_EQ(engine.GlyphTable[32].White, 255.0f) << "the space leaves the cell white";
    EXPECT_EQ(engine.GlyphTable[31].White, 255.0f) << "code 31 draws nothing, like the space";
    EXPECT_LT(engine.GlyphTable['#'].White, engine.GlyphTable['.'].White);

    // Both start outside 0..255, so the first measured code replaces them.
    float lo = 256.0f, hi = -1.0f;
    for (int code = 31; code <= 255; ++code) {
        const float b = engine.GlyphTable[code].White;
        ASSERT_GE(b, 0.0f) << code;
        ASSERT_LE(b, 255.0f) << code;
        lo = std::min(lo, b);
        hi = std::max(hi, b);
    }
    // Exact, since the range must be made of values in the table; codes 0 to 30 must not enter it,
    // or kUnmeasured could become a bound.
    EXPECT_EQ(engine.GlyphMin, lo);
    EXPECT_EQ(engine.GlyphMax, hi);
    EXPECT_LT(engine.GlyphMin, engine.GlyphMax);
    EXPECT_EQ(engine.GlyphMax, 255.0f);
}

TEST_P(ScanGlyphsTest, EveryCodeTheLookupCanChooseIsOneCellWide)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, GetParam());
    GlyphSet engine = ScanGlyphs(cell);
    for (int code = 31; code <= 255; ++code) {
        const std::string s = CodeToString(code);
        // A code without a character has no width to compare.
        if (s.empty())
            continue;
        EXPECT_EQ(GetTextSize(cell.Font(), s).first, engine.CellW) << "code " << code;
    }
}

// The white pixels each code leaves in the 4 x 7 cell of 5 points, codes 31
// to 255 (the first row starts at 16; codes below 31 are not measured).
// Measured on a plain 96 dpi screen; the scan must give exactly this
// whatever the screen's resolution or scale factor (ctest runs this test
// again under QT_FONT_DPI and QT_SCALE_FACTOR).
constexpr int kWhiteAt5Points[15][16] = {
    { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 28 },
    { 28, 16, 19, 7, 8, 2, 7, 23, 19, 16, 14, 20, 24, 24, 26, 17 },
    { 6, 14, 10, 11, 13, 9, 7, 16, 7, 6, 24, 21, 15, 20, 11, 12 },
    { 5, 10, 8, 10, 6, 12, 14, 8, 9, 14, 19, 9, 14, 4, 5, 8 },
    { 10, 7, 7, 7, 14, 9, 11, 6, 10, 12, 14, 12, 8, 17, 25, 24 },
    { 25, 15, 10, 15, 14, 14, 19, 13, 9, 18, 15, 11, 16, 12, 13, 14 },
    { 12, 15, 21, 15, 20, 12, 16, 13, 16, 15, 17, 14, 14, 18, 25, 28 },
    { 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28 },
    { 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28 },
    { 28, 22, 21, 20, 24, 26, 13, 17, 19, 16, 20, 14, 16, 17, 18, 17 },
    { 24, 15, 14, 17, 18, 13, 15, 11, 12, 12, 19, 10, 13, 14, 13, 12 },
    { 12, 14, 14, 17, 19, 16, 21, 14, 13, 20, 12, 16, 19, 17, 13, 14 },
    { 13, 13, 14, 17, 9, 15, 17, 12, 13, 14, 16, 16, 15, 15, 24, 24 },
    { 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28 },
    { 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28 },
};

TEST(ScanGlyphs, SameTableWhateverTheScreen)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, 5);
    GlyphSet engine = ScanGlyphs(cell);
    // The counts hold only for a cell of 4 x 7 = 28 pixels; with another size each comparison
    // below would be meaningless, so the test stops here.
    ASSERT_EQ(engine.CellW, 4);
    ASSERT_EQ(engine.CellH, 7);
    std::string want, got;
    for (int code = 16; code <= 255; ++code) {
        // Row 0 holds codes 16 to 31, hence the - 1. Code 65 is in row 65 / 16 - 1 = 3, column 1:
        // 10 white pixels.
        const int w = kWhiteAt5Points[code / 16 - 1][code % 16];
        // Turns the share back into a count: 10 white pixels are stored as about 91.07, and 91.07
        // / 255 * 28 rounds to 10. Codes below 31 get the table's -1 without being read.
        const int g = code < 31 ? -1 : static_cast<int>(std::lround(engine.GlyphTable[code].White / 255.0 * 28));
        const char gap = code % 16 == 0 ? '\n' : ' ';
        want += gap;
        want += std::to_string(w);
        got += gap;
        got += std::to_string(g);
        if (code >= 31) {
            // The rounded counts could hide a small drift; this compares the stored float itself.
            EXPECT_EQ(engine.GlyphTable[code].White, static_cast<float>(w / 28.0 * 255.0)) << "code " << code;
        }
    }
    EXPECT_EQ(got, want) << "white pixels per code, 16 codes a row";
    // The smallest count in the table is 2, at code 37.
    EXPECT_EQ(engine.GlyphMin, static_cast<float>(2 / 28.0 * 255.0));
}

// Runs each ScanGlyphsTest once per size, with names ending in "3pt" to "12pt".
INSTANTIATE_TEST_SUITE_P(FontSizes, ScanGlyphsTest, ::testing::Values(3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
    [](const auto& row) { return std::to_string(row.param) + "pt"; });

} // namespace
} // namespace mozarina
