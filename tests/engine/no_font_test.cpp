/*
 * Checks that a font measuring 0 by 0 yields a glyph set marked unusable but still holding defined
 * numbers, and that conversion with it is refused.
 */
#include "engine/conversion_engine.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cmath>

namespace mozarina {
namespace {

TEST(NoFont, MeasuresNothingAndPutsNoNaNAnywhere)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("minimal"));
    RasterSurface cell;
    SetFont(cell, kScanFace, kDefaultFontSize);
    EXPECT_EQ(GetTextSize(cell.Font(), "A"), std::make_pair(0, 0));

    GlyphSet engine = ScanGlyphs(cell);
    engine.BuildGrayLookup();
    EXPECT_FALSE(engine.Usable());
    // An average over a cell of no pixels would be 0/0, a NaN, which compares false with every
    // number.
    for (const Glyph& g : engine.GlyphTable) {
        EXPECT_FALSE(std::isnan(g.White));
        EXPECT_FALSE(std::isnan(g.Mean));
        EXPECT_FALSE(std::isnan(g.Grain));
    }
    EXPECT_EQ(engine.GlyphMin, 255.0f);
    EXPECT_EQ(engine.GlyphMax, 255.0f);
    for (int level = 0; level <= 255; ++level)
        ASSERT_EQ(engine.GrayLookup[level], 31) << level;

    // With an empty cell no rows can be made.
    RasterSurface resized;
    // Filled beforehand so that a refused conversion that cleared or overwrote the caller's text
    // would show.
    std::string text = "previous";
    EXPECT_FALSE(ConvertIntoSurfaces(engine, RasterSurface(640, 480), cell, resized, 128, text));
    EXPECT_EQ(text, "previous");
}

} // namespace
} // namespace mozarina
