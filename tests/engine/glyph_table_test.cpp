#include "engine/conversion_engine.h"
#include "platform/cp932.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mozarina {
namespace {

// A cell of the given size with `white` pure-white pixels, the rest `ink`.
RasterSurface Cell(int w, int h, int white, Colour ink = 0x000000)
{
    RasterSurface cell(w, h, ink);
    for (int i = 0; i < white; ++i)
        cell.setPixel(i % w, i / w, 0xFFFFFF);
    return cell;
}

TEST(WhiteShare, CountsOnlyExactWhiteAsWhite)
{
    struct Case {
        const char* name;
        int w, h, white;
        Colour ink;
        float expected;
    };
    const Case cases[] = {
        { "7x12 with 60 white", 7, 12, 60, 0x000000, static_cast<float>(60.0 / 84.0 * 255.0) },
        { "all white", 5, 4, 20, 0x000000, 255.0f },
        { "all black", 5, 4, 0, 0x000000, 0.0f },
        { "anti-aliased gray is ink", 4, 4, 8, 0xFEFEFE, 127.5f },
        { "white but for blue", 2, 1, 0, 0xFEFFFF, 0.0f },
        { "one pixel", 1, 1, 1, 0x000000, 255.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WhiteShare(Cell(c.w, c.h, c.white, c.ink)), c.expected);
    }
    // 60 / 84 * 255 is 182.142857...; stored as the nearest float.
    EXPECT_FLOAT_EQ(WhiteShare(Cell(7, 12, 60)), 182.142857f);
}

TEST(WhiteShare, EmptySurfaceIsWhiteNotNaN)
{
    const float share = WhiteShare(RasterSurface(0, 0));
    EXPECT_FALSE(std::isnan(share));
    EXPECT_EQ(share, 255.0f);
}

TEST(GetTextSize, MeasuresTheAdvanceAndLineHeight)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, 12);
    const auto [cx, cy] = GetTextSize(cell.font(), "A");
    EXPECT_GT(cx, 0);
    EXPECT_GT(cy, cx) << "a cell of a fixed-pitch face is taller than wide";
    const auto [cx3, cy3] = GetTextSize(cell.font(), "AAA");
    EXPECT_EQ(cx3, 3 * cx);
    EXPECT_EQ(cy3, cy);
}

class ScanGlyphsTest : public ::testing::TestWithParam<int> { };

TEST_P(ScanGlyphsTest, MeasuresCodes31To255InTheCellOfA)
{
    RasterSurface cell(3, 3, 0x123456);
    SetFont(cell, kScanFace, GetParam());
    ConversionEngine engine;
    engine.ScanGlyphs(cell);

    const auto [cx, cy] = GetTextSize(cell.font(), "A");
    EXPECT_EQ(cell.width(), cx);
    EXPECT_EQ(cell.height(), cy);
    EXPECT_EQ(engine.CellW, cx);
    EXPECT_EQ(engine.CellH, cy);
    EXPECT_TRUE(engine.usable());
    EXPECT_EQ(cell.backColor(), 0xFFFFFFu);
    EXPECT_EQ(cell.foreColor(), 0x000000u);

    for (int code = 0; code <= 30; ++code)
        EXPECT_EQ(engine.GlyphTable[code], kUnmeasured) << code;
    EXPECT_EQ(engine.GlyphTable[32], 255.0f) << "the space leaves the cell white";
    EXPECT_EQ(engine.GlyphTable[31], 255.0f) << "code 31 draws nothing, like the space";
    EXPECT_LT(engine.GlyphTable['#'], engine.GlyphTable['.']);

    float lo = 256.0f, hi = -1.0f;
    for (int code = 31; code <= 255; ++code) {
        const float b = engine.GlyphTable[code];
        ASSERT_GE(b, 0.0f) << code;
        ASSERT_LE(b, 255.0f) << code;
        lo = std::min(lo, b);
        hi = std::max(hi, b);
    }
    EXPECT_EQ(engine.GlyphMin, lo);
    EXPECT_EQ(engine.GlyphMax, hi);
    EXPECT_LT(engine.GlyphMin, engine.GlyphMax);
    EXPECT_EQ(engine.GlyphMax, 255.0f);
}

TEST_P(ScanGlyphsTest, EveryCodeTheLookupCanChooseIsOneCellWide)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, GetParam());
    ConversionEngine engine;
    engine.ScanGlyphs(cell);
    for (int code = 31; code <= 255; ++code) {
        const std::string s = CodeToString(code);
        if (s.empty())
            continue;
        EXPECT_EQ(GetTextSize(cell.font(), s).first, engine.CellW) << "code " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(FontSizes, ScanGlyphsTest, ::testing::Values(3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
    [](const auto& row) { return std::to_string(row.param) + "pt"; });

} // namespace
} // namespace mozarina
