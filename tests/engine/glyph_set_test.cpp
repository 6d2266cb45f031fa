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
        EXPECT_EQ(measured.CellW, engine.CellW);
        EXPECT_EQ(measured.CellH, engine.CellH);
        EXPECT_EQ(measured.WhiteMin, engine.GlyphMin);
        EXPECT_EQ(measured.WhiteMax, engine.GlyphMax);
        for (int level = 0; level <= 255; ++level) {
            EXPECT_EQ(fromEngine.Glyphs[size_t(fromEngine.Lookup[size_t(level)])].Text, EngineText(engine, level))
                << "level " << level;
            EXPECT_EQ(measured.Glyphs[size_t(measured.Lookup[size_t(level)])].Text, EngineText(engine, level))
                << "level " << level;
        }
        // The ends of the gray scale are the ends of the set.
        EXPECT_EQ(fromEngine.levelOf(fromEngine.Lookup[0]), 0.0);
        EXPECT_EQ(fromEngine.levelOf(fromEngine.Lookup[255]), 255.0);
    }
}

TEST(GlyphSet, OnlyWhatTheFontDrawsItselfIsMeasured)
{
    RasterSurface cell;
    SetFont(cell, "DejaVu Sans Mono", 11);
    std::vector<std::string> undrawable;
    // Half-width katakana are not in DejaVu; repeats count once.
    const GlyphSet set = MeasureGlyphs(cell, { "#", "ｱ", " ", "#", "ｲ", "." }, &undrawable);
    ASSERT_EQ(set.Glyphs.size(), 3u);
    EXPECT_EQ(set.Glyphs[0].Text, "#");
    EXPECT_EQ(set.Glyphs[1].Text, " ");
    EXPECT_EQ(set.Glyphs[2].Text, ".");
    EXPECT_EQ(undrawable, (std::vector<std::string> { "ｱ", "ｲ" }));
    EXPECT_EQ(set.Glyphs[1].White, 255.0f);
    EXPECT_LT(set.Glyphs[0].White, set.Glyphs[2].White);
    EXPECT_EQ(set.Lookup[0], 0); // black: "#"
    EXPECT_EQ(set.Lookup[255], 1); // white: " "

    // One glyph: every level takes it, and it has no place to err from.
    const GlyphSet one = MeasureGlyphs(cell, { "@" });
    ASSERT_EQ(one.Glyphs.size(), 1u);
    for (const std::int32_t g : one.Lookup)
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
