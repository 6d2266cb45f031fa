#include "engine/glyph_set.h"

#include "platform/cp932.h"

#include <gtest/gtest.h>

namespace mozarina {
namespace {

ConversionEngine Scanned(RasterSurface& cell)
{
    ConversionEngine engine;
    engine.ScanGlyphs(cell);
    engine.BuildGrayLookup();
    return engine;
}

// The character the engine writes for a level.
std::string EngineText(const ConversionEngine& engine, int level)
{
    const std::string s = CodeToString(engine.GrayLookup[size_t(level)]);
    return s.empty() ? " " : s;
}

TEST(GlyphSet, BothWaysOfMeasuringTheDesktopCharactersChooseAlike)
{
    for (const int points : { 3, 5, 12 }) {
        SCOPED_TRACE(points);
        RasterSurface cell;
        SetFont(cell, kScanFace, points);
        const ConversionEngine engine = Scanned(cell);
        ASSERT_TRUE(engine.usable());
        const GlyphSet fromEngine = EngineGlyphs(engine);
        const GlyphSet measured = MeasureGlyphs(cell, CodePageCharacters());
        EXPECT_EQ(measured.cellW, engine.cellW);
        EXPECT_EQ(measured.cellH, engine.cellH);
        EXPECT_EQ(measured.whiteMin, engine.GlyphMin);
        EXPECT_EQ(measured.whiteMax, engine.GlyphMax);
        for (int level = 0; level <= 255; ++level) {
            EXPECT_EQ(fromEngine.glyphs[size_t(fromEngine.lookup[size_t(level)])].text, EngineText(engine, level))
                << "level " << level;
            EXPECT_EQ(measured.glyphs[size_t(measured.lookup[size_t(level)])].text, EngineText(engine, level))
                << "level " << level;
        }
        // The ends of the gray scale are the ends of the set.
        EXPECT_EQ(fromEngine.levelOf(fromEngine.lookup[0]), 0.0);
        EXPECT_EQ(fromEngine.levelOf(fromEngine.lookup[255]), 255.0);
    }
}

TEST(GlyphSet, OnlyWhatTheFontDrawsItselfIsMeasured)
{
    RasterSurface cell;
    SetFont(cell, "DejaVu Sans Mono", 11);
    std::vector<std::string> undrawable;
    // Half-width katakana are not in DejaVu; repeats count once.
    const GlyphSet set = MeasureGlyphs(cell, { "#", "ｱ", " ", "#", "ｲ", "." }, &undrawable);
    ASSERT_EQ(set.glyphs.size(), 3u);
    EXPECT_EQ(set.glyphs[0].text, "#");
    EXPECT_EQ(set.glyphs[1].text, " ");
    EXPECT_EQ(set.glyphs[2].text, ".");
    EXPECT_EQ(undrawable, (std::vector<std::string> { "ｱ", "ｲ" }));
    EXPECT_EQ(set.glyphs[1].white, 255.0f);
    EXPECT_LT(set.glyphs[0].white, set.glyphs[2].white);
    EXPECT_EQ(set.lookup[0], 0); // black: "#"
    EXPECT_EQ(set.lookup[255], 1); // white: " "

    // One glyph: every level takes it, and it has no place to err from.
    const GlyphSet one = MeasureGlyphs(cell, { "@" });
    ASSERT_EQ(one.glyphs.size(), 1u);
    for (const std::int32_t g : one.lookup)
        EXPECT_EQ(g, 0);
    EXPECT_EQ(one.levelOf(0), 127.5);
}

TEST(GlyphSet, FamiliesAreLookedUpWithoutFallback)
{
    EXPECT_TRUE(FontFamilyExists("DejaVu Sans Mono"));
    EXPECT_TRUE(FontFamilyExists("dejavu sans mono"));
    EXPECT_TRUE(FontFamilyExists(kScanFace)); // mapped to the installed face
    EXPECT_FALSE(FontFamilyExists("No Such Family 42"));
}

} // namespace
} // namespace mozarina
