#include "engine/conversion_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>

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
        const char* Name;
        float Min, Max;
        std::vector<std::pair<int, float>> Codes; // over a table of 200.0
        int Level;
        int Expected;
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
        SCOPED_TRACE(c.Name);
        GlyphSet e = Table(200.0f);
        e.GlyphMin = c.Min;
        e.GlyphMax = c.Max;
        for (const auto& [code, b] : c.Codes)
            e.GlyphTable[code].White = b;
        EXPECT_EQ(e.NearestGlyph(c.Level), c.Expected);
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

// BuildGrayLookup takes a faster way than NearestGlyph's, by the tones
// sorted: both choose alike on tables of the real scan's tones by either
// measure, and on made-up ones that tie, repeat and hold what no scan
// gives (NaN, infinities, tiny and huge tones, ranges reversed or empty).
TEST(BuildGrayLookup, ChoosesAsNearestGlyphOnAnyTable)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, 12);
    GlyphSet scanned = ScanGlyphs(cell);
    for (const ToneMeasure measure : { ToneMeasure::White, ToneMeasure::Mean }) {
        scanned.Measure = measure;
        scanned.FindGlyphRange();
        scanned.BuildGrayLookup();
        for (int level = 0; level <= 255; ++level)
            ASSERT_EQ(scanned.GrayLookup[level], scanned.NearestGlyph(level)) << level;
    }

    // The first of these the sorted way takes as they are; from 1e-30 on
    // it leaves the table to NearestGlyph's way.
    const float specials[] = { 0.0f, -0.0f, 255.0f, 127.5f, -3.0f, kUnmeasured, 1048575.5f, 3e6f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 1e-30f, 3e-5f, 1048577.0f };
    const std::uint32_t plain = 11;
    std::mt19937 random(20261220);
    auto below = [&](std::uint32_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        GlyphSet e;
        const std::size_t size = 1 + below(300);
        for (std::size_t i = 0; i < size; ++i) {
            float tone = 0.0f;
            switch (below(4)) {
            case 0:
                tone = std::uniform_real_distribution<float>(0.0f, 255.0f)(random);
                break;
            case 1:
                tone = specials[below(round % 4 ? plain : static_cast<std::uint32_t>(std::size(specials)))];
                break;
            case 2: // ties between neighbours and with the targets
                tone = static_cast<float>(below(511)) / 2.0f;
                break;
            default:
                tone = i > 0 ? e.GlyphTable[below(static_cast<std::uint32_t>(i))].White : 0.0f;
            }
            e.GlyphTable.push_back({ "x", tone, tone });
        }
        if (round % 2) {
            e.FindGlyphRange();
        } else {
            e.GlyphMin = below(3) ? static_cast<float>(below(300)) : specials[below(std::size(specials))];
            e.GlyphMax = below(3) ? static_cast<float>(below(300)) : specials[below(std::size(specials))];
        }
        e.BuildGrayLookup();
        for (int level = 0; level <= 255; ++level)
            ASSERT_EQ(e.GrayLookup[level], e.NearestGlyph(level))
                << level << " of " << e.GlyphMin << ".." << e.GlyphMax;
    }
}

} // namespace
} // namespace mozarina
