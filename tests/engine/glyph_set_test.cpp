#include "engine/glyph_measuring.h"
#include "engine/glyph_scan.h"

#include "platform/cp932.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <algorithm>

namespace mozarina {
namespace {

GlyphSet Scanned(RasterSurface& cell)
{
    GlyphSet engine = ScanGlyphs(cell);
    engine.BuildGrayLookup();
    return engine;
}

// The character the engine writes for a level.
std::string EngineText(const GlyphSet& engine, int level)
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
        const GlyphSet engine = Scanned(cell);
        ASSERT_TRUE(engine.Usable());
        const GlyphSet& fromEngine = engine;
        const GlyphSet measured = MeasureGlyphs(cell, CodePageCharacters());
        EXPECT_EQ(measured.CellW, engine.CellW);
        EXPECT_EQ(measured.CellH, engine.CellH);
        EXPECT_EQ(measured.GlyphMin, engine.GlyphMin);
        EXPECT_EQ(measured.GlyphMax, engine.GlyphMax);
        for (int level = 0; level <= 255; ++level) {
            EXPECT_EQ(
                fromEngine.GlyphTable[size_t(fromEngine.GrayLookup[size_t(level)])].Text, EngineText(engine, level))
                << "level " << level;
            EXPECT_EQ(measured.GlyphTable[size_t(measured.GrayLookup[size_t(level)])].Text, EngineText(engine, level))
                << "level " << level;
        }
        // The ends of the gray scale are the ends of the set.
        EXPECT_EQ(fromEngine.LevelOf(fromEngine.GrayLookup[0]), 0.0);
        EXPECT_EQ(fromEngine.LevelOf(fromEngine.GrayLookup[255]), 255.0);
    }
}

TEST(GlyphSet, OnlyWhatTheFontDrawsItselfIsMeasured)
{
    RasterSurface cell;
    SetFont(cell, "DejaVu Sans Mono", 11);
    std::vector<std::string> undrawable;
    // Half-width katakana are not in DejaVu; repeats count once.
    const GlyphSet set = MeasureGlyphs(cell, { "#", "ｱ", " ", "#", "ｲ", "." }, &undrawable);
    ASSERT_EQ(set.GlyphTable.size(), 3u);
    EXPECT_EQ(set.GlyphTable[0].Text, "#");
    EXPECT_EQ(set.GlyphTable[1].Text, " ");
    EXPECT_EQ(set.GlyphTable[2].Text, ".");
    EXPECT_EQ(undrawable, (std::vector<std::string> { "ｱ", "ｲ" }));
    EXPECT_EQ(set.GlyphTable[1].White, 255.0f);
    EXPECT_LT(set.GlyphTable[0].White, set.GlyphTable[2].White);
    EXPECT_EQ(set.GrayLookup[0], 0); // black: "#"
    EXPECT_EQ(set.GrayLookup[255], 1); // white: " "

    // One glyph: every level takes it, and it has no place to err from.
    const GlyphSet one = MeasureGlyphs(cell, { "@" });
    ASSERT_EQ(one.GlyphTable.size(), 1u);
    for (const std::int32_t g : one.GrayLookup)
        EXPECT_EQ(g, 0);
    EXPECT_EQ(one.LevelOf(0), 127.5);
}

// The plain functions the command line reaches the measuring through give
// what the measuring on a surface gives.
TEST(GlyphMeasuring, ThePlainFunctionsMeasureAsTheSurfaceDoes)
{
    const GlyphMeasuring& measuring = *mozarina_glyph_measuring();
    RasterSurface cell;
    SetFont(cell, kScanFace, 5);
    const GlyphSet scanned = ScanGlyphs(cell);
    const GlyphSet table = measuring.MeasureTable(kScanFace, 5.0f);
    ASSERT_EQ(table.GlyphTable.size(), scanned.GlyphTable.size());
    for (size_t i = 0; i < table.GlyphTable.size(); ++i) {
        EXPECT_EQ(table.GlyphTable[i].Text, scanned.GlyphTable[i].Text) << i;
        EXPECT_EQ(table.GlyphTable[i].White, scanned.GlyphTable[i].White) << i;
        EXPECT_EQ(table.GlyphTable[i].Mean, scanned.GlyphTable[i].Mean) << i;
    }
    EXPECT_EQ(table.GrayLookup, scanned.GrayLookup);
    const CellSize cellSize = measuring.CellExtent(kScanFace, 5.0f);
    EXPECT_EQ(cellSize.Width, scanned.CellW);
    EXPECT_EQ(cellSize.Height, scanned.CellH);

    const GlyphRequest request { "DejaVu Sans Mono", 11.0f, { { "#", "ｱ", " ", "#", "." }, false }, ToneMeasure::Mean };
    const MeasuredGlyphs measured = measuring.MeasureCandidates(request);
    ASSERT_EQ(measured.Set.GlyphTable.size(), 3u);
    EXPECT_EQ(measured.Set.Measure, ToneMeasure::Mean);
    EXPECT_EQ(measured.Undrawable, (std::vector<std::string> { "ｱ" }));
    EXPECT_EQ(measured.Set.Family, "DejaVu Sans Mono");

    EXPECT_TRUE(measuring.FamilyExists("dejavu sans mono"));
    EXPECT_TRUE(measuring.FamilyExists(kScanFace)) << "the program's own face names are mapped";
    EXPECT_FALSE(measuring.FamilyExists("No Such Family Anywhere"));
    EXPECT_STREQ(measuring.PlatformName(), "offscreen");
}

const Glyph& Named(const GlyphSet& set, const std::string& text)
{
    const auto it
        = std::find_if(set.GlyphTable.begin(), set.GlyphTable.end(), [&](const Glyph& g) { return g.Text == text; });
    EXPECT_NE(it, set.GlyphTable.end()) << text;
    return *it;
}

// The white share counts every anti-aliased pixel as ink, so "=" (long
// faint edges) weighs as much as "J"; drawn, it is lighter.
TEST(GlyphSet, TheMeanOrdersGlyphsAsTheyAreSeen)
{
    RasterSurface cell;
    SetFont(cell, "DejaVu Sans Mono", 12);
    const GlyphSet white = MeasureGlyphs(cell, AsciiCharacters(), nullptr, ToneMeasure::White);
    const GlyphSet mean = MeasureGlyphs(cell, AsciiCharacters(), nullptr, ToneMeasure::Mean);
    ASSERT_EQ(white.GlyphTable.size(), mean.GlyphTable.size());
    EXPECT_LE(Named(white, "=").White, Named(white, "J").White);
    EXPECT_GT(Named(mean, "=").Mean, Named(mean, "J").Mean);
    // Both measures of one scan: the sets differ only in the one they use.
    for (size_t i = 0; i < white.GlyphTable.size(); ++i) {
        EXPECT_EQ(white.GlyphTable[i].White, mean.GlyphTable[i].White);
        EXPECT_EQ(white.GlyphTable[i].Mean, mean.GlyphTable[i].Mean);
        EXPECT_GE(mean.GlyphTable[i].Mean, mean.GlyphTable[i].White) << "gray pixels add light, never take it";
    }
    EXPECT_EQ(mean.GlyphMax, 255.0f);
    EXPECT_EQ(mean.GlyphTable[size_t(mean.GrayLookup[255])].Text, " ");
    EXPECT_EQ(mean.GlyphTable[size_t(mean.GrayLookup[0])].Mean, mean.GlyphMin);
}

// The desktop program's table thinned by the mean (the command line's
// --measure mean) keeps what its measured codes 31..255 alone keep, and no
// unmeasured code.
TEST(GlyphSet, ThinningTheDesktopTableKeepsOnlyMeasuredCodes)
{
    RasterSurface cell;
    SetFont(cell, kScanFace, 5);
    GlyphSet table = ScanGlyphs(cell);
    table.Measure = ToneMeasure::Mean;
    table.FindGlyphRange();
    table.BuildGrayLookup();
    GlyphSet measured = table;
    measured.GlyphTable.erase(measured.GlyphTable.begin(), measured.GlyphTable.begin() + 31);
    measured.BuildGrayLookup();
    for (int level = 0; level <= 255; ++level)
        ASSERT_EQ(table.GrayLookup[level], measured.GrayLookup[level] + 31) << level;
    KeepDistinctTones(table, ToneSpread(table.CellH));
    KeepDistinctTones(measured, ToneSpread(measured.CellH));
    ASSERT_EQ(table.GlyphTable.size(), measured.GlyphTable.size());
    for (size_t i = 0; i < table.GlyphTable.size(); ++i) {
        EXPECT_FALSE(table.GlyphTable[i].Unmeasured()) << i;
        EXPECT_EQ(table.GlyphTable[i].Text, measured.GlyphTable[i].Text) << i;
    }
    EXPECT_EQ(table.GrayLookup, measured.GrayLookup);
}

// Of a font's whole range only glyphs whose tones stand clear of each
// other are kept, from white to the darkest (the smooth ramp: to within the
// spread of it); the lookup follows them.
TEST(GlyphSet, KeptGlyphsRiseInToneBeyondTheSpread)
{
    struct Case {
        const char* Face;
        int Points;
        float Spread;
    };
    const Case cases[] = { { "DejaVu Sans Mono", 12, 5.0f }, { "DejaVu Sans Mono", 5, 8.0f }, { kScanFace, 5, 8.0f } };
    struct Keeping {
        const char* Name;
        void (*Keep)(GlyphSet&, float);
        bool DarkestKept; // else one within the spread of it
        size_t Least;
    };
    const Keeping keepings[]
        = { { "distinct tones", KeepDistinctTones, true, 6 }, { "smooth ramp", KeepSmoothRamp, false, 5 } };
    for (const Case& c : cases)
        for (const Keeping& k : keepings) {
            SCOPED_TRACE(std::string(c.Face) + " " + std::to_string(c.Points) + ", " + k.Name);
            RasterSurface cell;
            SetFont(cell, c.Face, c.Points);
            GlyphSet set = MeasureGlyphs(cell, CodePageCharacters(), nullptr, ToneMeasure::Mean);
            ASSERT_FALSE(set.GlyphTable.empty());
            EXPECT_EQ(ToneSpread(set.CellH), c.Spread);
            const float lightest = set.GlyphMax, darkest = set.GlyphMin;
            const size_t before = set.GlyphTable.size();
            k.Keep(set, ToneSpread(set.CellH));
            EXPECT_LT(set.GlyphTable.size(), before);
            EXPECT_GE(set.GlyphTable.size(), k.Least) << "enough steps for a picture";
            EXPECT_EQ(set.GlyphMax, lightest);
            if (k.DarkestKept) {
                EXPECT_EQ(set.GlyphMin, darkest);
            } else {
                EXPECT_LE(set.GlyphMin - darkest, c.Spread) << "the range whole, to what renderers tell apart";
            }
            std::vector<float> tones;
            for (const Glyph& g : set.GlyphTable)
                tones.push_back(g.Mean);
            std::sort(tones.begin(), tones.end());
            for (size_t i = 1; i < tones.size(); ++i)
                EXPECT_GT(tones[i] - tones[i - 1], c.Spread) << tones[i - 1] << " then " << tones[i];
            // Every glyph kept is the one some level takes, and the levels
            // rise with the glyphs' tones.
            std::vector<bool> taken(set.GlyphTable.size());
            for (int level = 0; level <= 255; ++level) {
                taken[size_t(set.GrayLookup[size_t(level)])] = true;
                if (level > 0) {
                    EXPECT_GE(set.GlyphTable[size_t(set.GrayLookup[size_t(level)])].Mean,
                        set.GlyphTable[size_t(set.GrayLookup[size_t(level - 1)])].Mean);
                }
            }
            EXPECT_EQ(std::count(taken.begin(), taken.end(), false), 0);
        }
}

// The names ("0", "1", ...) of the made-up glyphs of these tones and
// grains (none: 0) that `keep` keeps at a spread of 5.
std::vector<std::string> KeptOf(
    const std::vector<float>& tones, const std::vector<float>& grains, void (*keep)(GlyphSet&, float))
{
    GlyphSet set;
    set.Measure = ToneMeasure::Mean;
    for (size_t i = 0; i < tones.size(); ++i)
        set.GlyphTable.push_back({ std::to_string(i), 0.0f, tones[i], grains.empty() ? 0.0f : grains[i] });
    keep(set, 5.0f);
    std::vector<std::string> kept;
    for (const Glyph& g : set.GlyphTable)
        kept.push_back(g.Text);
    return kept;
}

// Made-up glyphs of these tones and grains and the names of those kept.
struct KeptCase {
    const char* Name;
    std::vector<float> Tones;
    std::vector<std::string> Kept;
    std::vector<float> Grains = {};
};

template <std::size_t N> void ExpectKept(const KeptCase (&cases)[N], void (*keep)(GlyphSet&, float))
{
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(KeptOf(c.Tones, c.Grains, keep), c.Kept);
    }
}

TEST(GlyphSet, KeepingDistinctTonesOfAFewMadeUpGlyphs)
{
    const KeptCase cases[] = {
        { "all apart", { 100, 255, 180 }, { "0", "1", "2" } },
        { "near white dropped", { 253, 255, 100 }, { "1", "2" } },
        { "the darkest replaces its near neighbour", { 255, 104, 100, 180 }, { "0", "2", "3" } },
        { "equal tones: the earlier", { 150, 150, 255 }, { "0", "2" } },
        { "exactly the spread is not clear", { 255, 250, 245 }, { "0", "2" } },
        { "one glyph", { 40 }, { "0" } },
        // Of those within the spread below the first clear one, the smoothest.
        { "the least grain", { 255, 240, 238, 236, 100 }, { "0", "3", "4" }, { 0, 9, 1, 0.5f, 3 } },
        { "grain only within the spread", { 255, 240, 234, 100 }, { "0", "1", "2", "3" }, { 0, 9, 1, 3 } },
    };
    ExpectKept(cases, KeepDistinctTones);
}

TEST(GlyphSet, SmoothRampOfAFewMadeUpGlyphs)
{
    const KeptCase cases[] = {
        { "all apart", { 100, 255, 180 }, { "0", "1", "2" } },
        { "near white dropped", { 253, 255, 100 }, { "1", "2" } },
        { "equal tones: the earlier", { 150, 150, 255 }, { "0", "2" } },
        { "exactly the spread is not clear", { 255, 250, 245 }, { "0", "2" } },
        { "one glyph", { 40 }, { "0" } },
        { "all within the spread: the lightest", { 255, 252 }, { "0" } },
        // A grainy glyph gives way to a smooth one a little lighter, which
        // without grain would not be kept: its steps are the less even.
        { "the smooth neighbour", { 255, 200, 196, 100 }, { "0", "1", "3" }, { 0, 0, 20, 0 } },
        { "without grain the even steps", { 255, 200, 196, 100 }, { "0", "2", "3" } },
        // A grainy glyph's step is still kept where no other is near.
        { "a lone step kept", { 255, 180, 100 }, { "0", "1", "2" }, { 0, 6, 0 } },
        // The darkest end: the smoother of those within the spread of the
        // darkest, which without grain would be the other.
        { "a smooth darkest", { 255, 180, 104, 100 }, { "0", "1", "3" }, { 0, 0, 12, 0 } },
        { "without grain the evener end", { 255, 180, 104, 100 }, { "0", "1", "2" } },
        { "a grainy darkest kept alone", { 255, 180, 100 }, { "0", "1", "2" }, { 0, 0, 12 } },
    };
    ExpectKept(cases, KeepSmoothRamp);
}

// A symbol the face lacks comes from another font, which may draw it wider
// than the cell; it is measured where it is drawn one cell wide.
TEST(GlyphSet, SymbolsAreMeasuredAsDrawnInOneCell)
{
    struct Case {
        const char* Name;
        QString Family;
        int Points;
        std::string Symbol;
        bool OwnFace; // the face itself draws it within the cell
        double Across; // the least share of the cell's width its ink spans
    };
    const Case cases[] = {
        { "a full block in the desktop program's face", kScanFace, 5, "\u2588", false, 0.75 },
        { "a left half block in the desktop program's face", kScanFace, 5, "\u258C", false, 0.5 },
        { "braille in the desktop program's face", kScanFace, 5, "\u28FF", false, 0.5 },
        { "a full block in DejaVu Sans Mono", "DejaVu Sans Mono", 12, "\u2588", true, 0.75 },
        { "braille beside DejaVu Sans Mono", "DejaVu Sans Mono", 12, "\u28FF", false, 0.5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RasterSurface cell;
        SetFont(cell, c.Family, c.Points);
        const GlyphSet set = MeasureGlyphs(cell, { c.Symbol });
        ASSERT_EQ(set.GlyphTable.size(), 1u);
        const Glyph& g = set.GlyphTable[0];
        EXPECT_EQ(g.Face.empty(), c.OwnFace) << g.Face;
        if (c.OwnFace)
            continue;
        ASSERT_GT(g.Points, 0.0f);
        EXPECT_LE(g.Points, float(c.Points));
        QFont font(QString::fromStdString(g.Face));
        font.setPointSizeF(double(g.Points));
        const double advance = QFontMetricsF(font).horizontalAdvance(QString::fromStdString(c.Symbol));
        EXPECT_LE(advance * 96 / QFontMetricsF(font).fontDpi(), set.CellW + 0.5);
        // Not shrunk past it either: its ink spans what its shape does.
        int left = set.CellW, right = -1;
        for (int y = 0; y < set.CellH; ++y)
            for (int x = 0; x < set.CellW; ++x)
                if (g.Form[size_t(y * set.CellW + x)] < 200) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_GE(right - left + 1, c.Across * set.CellW);
    }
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
