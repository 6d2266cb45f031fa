#include "engine/conversion_engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mozarina {
namespace {

// An engine whose measured codes 31..255 all hold `fill`, with the range
// set as ScanGlyphs would leave it.
GlyphSet Table(float fill)
{
    GlyphSet e;
    for (const std::string& c : CodeTableCandidates().Characters)
        e.GlyphTable.push_back({ c, fill, fill });
    for (int code = 0; code <= 30; ++code)
        e.GlyphTable[code].White = e.GlyphTable[code].Mean = kUnmeasured;
    e.GlyphMin = fill;
    e.GlyphMax = fill;
    return e;
}

TEST(NearestGlyph, FullRangeTargetsEachLevelExactly)
{
    // Code c measures c (for c >= 31); with min 0 and max 255 level L
    // targets L itself, so level L picks code L.
    GlyphSet e = Table(0.0f);
    for (int code = 31; code <= 255; ++code)
        e.GlyphTable[code].White = static_cast<float>(code);
    e.GlyphMin = 0.0f;
    e.GlyphMax = 255.0f;
    for (int level = 31; level <= 255; ++level)
        EXPECT_EQ(e.NearestGlyph(level), level);
    // Below 31 the nearest measured code is 31.
    EXPECT_EQ(e.NearestGlyph(0), 31);
}

TEST(NearestGlyph, EndsTargetTheRangeExactly)
{
    // Neighbours one float step away from min and max: only an exact target
    // picks the code holding the bound itself.
    GlyphSet e = Table(100.0f);
    const float lo = 17.3f, hi = 201.7f;
    e.GlyphMin = lo;
    e.GlyphMax = hi;
    e.GlyphTable[40].White = std::nextafter(lo, 0.0f);
    e.GlyphTable[41].White = lo;
    e.GlyphTable[50].White = std::nextafter(hi, 300.0f);
    e.GlyphTable[51].White = hi;
    EXPECT_EQ(e.NearestGlyph(0), 41);
    EXPECT_EQ(e.NearestGlyph(255), 51);
}

TEST(NearestGlyph, Choices)
{
    struct Case {
        const char* name;
        float min, max;
        std::vector<std::pair<int, float>> codes; // over a table of 200.0
        int level;
        int expected;
    };
    const Case cases[] = {
        // min = max: every level targets b; the lowest code holding b wins.
        { "flat range, lowest code of b", 90.0f, 90.0f, { { 70, 90.0f }, { 60, 90.0f } }, 0, 60 },
        { "flat range at white", 90.0f, 90.0f, { { 70, 90.0f }, { 60, 90.0f } }, 255, 60 },
        // Code 31 measures like the space: white picks 31, not 32.
        { "31 before the space", 0.0f, 255.0f, { { 31, 255.0f }, { 32, 255.0f } }, 255, 31 },
        // Equal distance below and above the target: the lower code wins,
        // whichever side it is on.
        { "tie, lower code below", 0.0f, 255.0f, { { 40, 100.0f }, { 50, 102.0f } }, 101, 40 },
        { "tie, lower code above", 0.0f, 255.0f, { { 40, 102.0f }, { 50, 100.0f } }, 101, 40 },
        { "strictly nearer later code", 0.0f, 255.0f, { { 40, 100.0f }, { 50, 101.5f } }, 101, 50 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphSet e = Table(200.0f);
        e.GlyphMin = c.min;
        e.GlyphMax = c.max;
        for (const auto& [code, b] : c.codes)
            e.GlyphTable[code].White = b;
        EXPECT_EQ(e.NearestGlyph(c.level), c.expected);
    }
}

TEST(NearestGlyph, NothingWithin255GivesCode0)
{
    // Every entry 255 or more away from the target (0): code 0, although
    // its own 99999 is no nearer.
    GlyphSet e = Table(255.0f);
    e.GlyphMin = 0.0f;
    e.GlyphMax = 0.0f;
    EXPECT_EQ(e.NearestGlyph(0), 0);
    e.GlyphTable[200].White = 254.5f;
    EXPECT_EQ(e.NearestGlyph(0), 200);
}

TEST(BuildGrayLookup, FillsEveryLevelFromTheRealScan)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, kDefaultFontSize);
    GlyphSet e = ScanGlyphs(cell);
    e.BuildGrayLookup();
    for (int level = 0; level <= 255; ++level) {
        EXPECT_EQ(e.GrayLookup[level], e.NearestGlyph(level)) << level;
        EXPECT_GE(e.GrayLookup[level], 31) << level;
    }
    EXPECT_EQ(e.GlyphTable[e.GrayLookup[255]].White, e.GlyphMax);
    EXPECT_EQ(e.GlyphTable[e.GrayLookup[0]].White, e.GlyphMin);
    // Lighter levels never take darker glyphs.
    for (int level = 1; level <= 255; ++level)
        EXPECT_GE(e.GlyphTable[e.GrayLookup[level]].White, e.GlyphTable[e.GrayLookup[level - 1]].White) << level;
}

} // namespace
} // namespace mozarina
