#include "glyph_set.h"

#include "platform/cp932.h"
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <optional>
#include <string_view>

namespace mozarina {

double GlyphSet::levelOf(std::int32_t glyph) const
{
    const double span = static_cast<double>(ToneMax) - ToneMin;
    if (span <= 0)
        return 127.5;
    return (static_cast<double>(Glyphs[static_cast<size_t>(glyph)].tone(Measure)) - ToneMin) / span * 255.0;
}

void GlyphSet::buildLookup()
{
    ToneMin = 256.0f;
    ToneMax = -1.0f;
    Lookup.fill(0);
    if (Glyphs.empty())
        return;
    std::vector<float> tones;
    for (const Glyph& g : Glyphs) {
        tones.push_back(g.tone(Measure));
        ToneMin = std::min(ToneMin, tones.back());
        ToneMax = std::max(ToneMax, tones.back());
    }
    for (int level = 0; level <= 255; ++level)
        Lookup[static_cast<size_t>(level)]
            = std::max(NearestEntry(tones.data(), tones.size(), ToneMin, ToneMax, level), 0);
}

GlyphSet EngineGlyphs(const ConversionEngine& engine, ToneMeasure measure)
{
    // Index code - 31 for every code the scan measured, so the engine's
    // lookup carries over as it is.
    GlyphSet set;
    for (int code = 31; code <= 255; ++code) {
        const std::string s = CodeToString(code);
        set.Glyphs.push_back({ s.empty() ? std::string(" ") : s, engine.GlyphTable[static_cast<size_t>(code)],
            engine.MeanTable[static_cast<size_t>(code)], engine.GrainTable[static_cast<size_t>(code)], {} });
    }
    set.Measure = measure;
    set.CellW = engine.CellW;
    set.CellH = engine.CellH;
    if (measure == ToneMeasure::Mean) {
        set.buildLookup();
        return set;
    }
    set.ToneMin = engine.GlyphMin;
    set.ToneMax = engine.GlyphMax;
    for (int level = 0; level <= 255; ++level)
        set.Lookup[static_cast<size_t>(level)] = std::max(engine.GrayLookup[static_cast<size_t>(level)], 31) - 31;
    return set;
}

float ToneSpread(std::int32_t cellH) { return cellH >= 16 ? 5.0f : 8.0f; }

namespace {

// The set's glyphs by tone, lightest first; of equal tones the earlier.
std::vector<size_t> LightestFirst(const GlyphSet& set)
{
    std::vector<size_t> byTone(set.Glyphs.size());
    for (size_t i = 0; i < byTone.size(); ++i)
        byTone[i] = i;
    std::stable_sort(byTone.begin(), byTone.end(),
        [&](size_t a, size_t b) { return set.Glyphs[a].tone(set.Measure) > set.Glyphs[b].tone(set.Measure); });
    return byTone;
}

// Only the glyphs of `kept`, in their order, and the lookup made anew.
void KeepOnly(GlyphSet& set, std::vector<size_t> kept)
{
    std::sort(kept.begin(), kept.end());
    std::vector<Glyph> glyphs;
    for (const size_t i : kept)
        glyphs.push_back(std::move(set.Glyphs[i]));
    set.Glyphs = std::move(glyphs);
    set.buildLookup();
}

} // namespace

void KeepDistinctTones(GlyphSet& set, float spread)
{
    if (set.Glyphs.empty())
        return;
    const std::vector<size_t> byTone = LightestFirst(set);
    std::vector<size_t> kept { byTone.front() };
    auto toneOf = [&](size_t i) { return set.Glyphs[i].tone(set.Measure); };
    for (size_t i = 0; i < byTone.size(); ++i) {
        if (toneOf(kept.back()) - toneOf(byTone[i]) <= spread)
            continue;
        size_t best = i;
        for (size_t j = i + 1; j < byTone.size() && toneOf(byTone[i]) - toneOf(byTone[j]) <= spread; ++j)
            if (set.Glyphs[byTone[j]].Grain < set.Glyphs[byTone[best]].Grain)
                best = j;
        kept.push_back(byTone[best]);
        i = best;
    }
    // What the loop left out below the last one kept lies within `spread`
    // of it: the darkest of those widens the range at no cost to the gaps.
    if (kept.size() > 1 && toneOf(byTone.back()) < toneOf(kept.back()))
        kept.back() = byTone.back();
    KeepOnly(set, std::move(kept));
}

void KeepSmoothRamp(GlyphSet& set, float spread)
{
    if (set.Glyphs.empty())
        return;
    // How much a glyph's grain weighs against the error of tone, a level
    // for a level; and the share of the range a picture's darkest parts
    // are counted as. (bench/likeness, DejaVu Sans Mono at 12 pt, half a
    // cell: .952; without the darkest parts .921; grain weighed 1 or 10,
    // .91 and .935: textured glyphs drawing flat areas restless, or so few
    // glyphs that steps show.)
    constexpr double kGrainWeight = 3.0;
    constexpr double kDarkestShare = 0.3;
    const std::vector<size_t> byTone = LightestFirst(set);
    auto toneOf = [&](size_t i) { return double(set.Glyphs[byTone[i]].tone(set.Measure)); };
    auto grainOf = [&](size_t i) { return double(set.Glyphs[byTone[i]].Grain); };
    // The least error of a ramp from the lightest down to each glyph: a
    // step of D levels between two glyphs costs D^3 / 12 (each tone to the
    // nearer of them) and the grain of each over its half of the step.
    const size_t n = byTone.size();
    std::vector<double> cost(n, -1.0);
    std::vector<size_t> before(n, 0);
    cost[0] = 0;
    for (size_t j = 1; j < n; ++j)
        for (size_t i = 0; i < j; ++i) {
            const double step = toneOf(i) - toneOf(j);
            if (cost[i] < 0 || step <= spread)
                continue;
            const double c = cost[i] + step * step * step / 12
                + kGrainWeight * step / 2 * (grainOf(i) * grainOf(i) + grainOf(j) * grainOf(j));
            if (cost[j] < 0 || c < cost[j]) {
                cost[j] = c;
                before[j] = i;
            }
        }
    // Of the ramps ending within the spread of the darkest, the least error
    // for the range they span (the art's tones are stretched over it).
    size_t end = 0;
    double best = -1;
    for (size_t d = 1; d < n; ++d) {
        const double range = toneOf(0) - toneOf(d);
        if (cost[d] < 0 || toneOf(d) - toneOf(n - 1) > spread)
            continue;
        const double total
            = (cost[d] + kDarkestShare * range * kGrainWeight * grainOf(d) * grainOf(d)) / (range * range * range);
        if (best < 0 || total < best) {
            best = total;
            end = d;
        }
    }
    std::vector<size_t> kept;
    for (size_t i = end;; i = before[i]) {
        kept.push_back(byTone[i]);
        if (i == 0)
            break;
    }
    KeepOnly(set, std::move(kept));
}

char32_t FirstCodePoint(const std::string& utf8)
{
    const QList<uint> points = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4();
    return points.isEmpty() ? U'\0' : char32_t(points.front());
}

namespace {

// The font Qt draws the character in, itself or one it falls back to;
// none for a character no font has (laid out as glyph 0).
std::optional<QRawFont> FontDrawing(const QFont& font, char32_t point)
{
    QTextLayout layout(QString::fromUcs4(&point, 1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::optional<QRawFont> drawing;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 index : run.glyphIndexes()) {
            if (index == 0)
                return std::nullopt;
            drawing = run.rawFont();
        }
    return drawing;
}

// The character's advance in ems of the font.
double AdvanceOf(const QRawFont& font, char32_t point)
{
    const QList<quint32> indexes = font.glyphIndexesForString(QString::fromUcs4(&point, 1));
    const QList<QPointF> advances = font.advancesForGlyphIndexes(indexes, QRawFont::UseDesignMetrics);
    return advances.isEmpty() || font.pixelSize() <= 0 ? 0.0 : advances.front().x() / font.pixelSize();
}

// The family and size a symbol the cell's font lacks, or draws wider than
// the cell, is drawn in so that it stays inside one cell: the cell's font,
// else the "monospace" family, else the font Qt falls back to, at the
// cell's size or, where that draws it wider, at the size (in twentieths of
// a point, rounded down) whose advance is the cell's width. An art whose symbols overflowed their cells would
// neither look as measured nor keep its width.
std::optional<std::pair<QString, float>> SymbolFace(
    const RasterSurface& cell, const QRawFont& own, const QRawFont& mono, char32_t point)
{
    const float points = cell.fontSize();
    std::optional<QRawFont> drawing;
    if (own.supportsCharacter(static_cast<uint>(point)))
        drawing = own;
    else if (mono.isValid() && mono.supportsCharacter(static_cast<uint>(point)))
        drawing = mono;
    if (!drawing)
        drawing = FontDrawing(cell.font(), point);
    if (!drawing)
        return std::nullopt;
    // Pixels at the cell's 96 dpi; half a pixel over the cell is rounding.
    const double limit = cell.width() + 0.5;
    const QString family = drawing->familyName();
    const double ems = AdvanceOf(*drawing, point);
    float size = points;
    if (ems * points * 96 / 72 > limit)
        size = std::floor(static_cast<float>(cell.width() / (ems * 96 / 72)) * 20.0f) / 20.0f;
    return std::pair { family, size };
}

// The cell as drawn, one gray level a pixel.
void ReadForm(const RasterSurface& cell, Glyph& glyph)
{
    const QImage& image = cell.image();
    glyph.Form.resize(size_t(image.width()) * size_t(image.height()));
    size_t i = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            glyph.Form[i++] = static_cast<std::uint8_t>(GrayLevel(static_cast<std::int32_t>(FromQRgb(row[x]))));
    }
}

} // namespace

GlyphSet MeasureGlyphs(RasterSurface& cell, const std::vector<std::string>& candidates,
    std::vector<std::string>* undrawable, ToneMeasure measure)
{
    GlyphSet set;
    set.Measure = measure;
    const auto [cx, cy] = CellExtent(cell.font());
    if (cx <= 0 || cy <= 0)
        return set;
    cell.setSize(cx, cy);
    cell.setBackColor(0xFFFFFF);
    cell.setForeColor(0x000000);
    set.CellW = cell.width();
    set.CellH = cell.height();

    // Qt draws a character its font lacks from another font; the art
    // would then hold glyphs measured in a face it is not shown in.
    const QRawFont font = QRawFont::fromFont(cell.font());
    std::optional<QRawFont> mono; // looked up at the first symbol
    std::vector<std::string> seen;
    for (const std::string& c : candidates) {
        if (c.empty() || std::find(seen.begin(), seen.end(), c) != seen.end())
            continue;
        seen.push_back(c);
        const char32_t point = FirstCodePoint(c);
        std::optional<std::pair<QString, float>> face;
        if (IsSymbol(point)) {
            if (!mono) {
                const QString family = MonospaceFamily();
                mono = family.isEmpty() ? QRawFont() : QRawFont::fromFont(MakeFont(family, cell.fontSize()));
            }
            face = SymbolFace(cell, font, *mono, point);
            if (face && face->first == cell.fontName() && face->second == cell.fontSize())
                face.reset();
            else if (!face) {
                if (undrawable)
                    undrawable->push_back(c);
                continue;
            }
        } else if (point != U' ' && !font.supportsCharacter(static_cast<uint>(point))) {
            if (undrawable)
                undrawable->push_back(c);
            continue;
        }
        const QString cellFace = cell.fontName();
        const float cellPoints = cell.fontSize();
        if (face) {
            cell.setFontName(face->first);
            cell.setFontSize(face->second);
        }
        const CellTones tones = MeasureGlyph(cell, c);
        set.Glyphs.push_back({ c, tones.White, tones.Mean, tones.Grain, {} });
        ReadForm(cell, set.Glyphs.back());
        if (face) {
            set.Glyphs.back().Face = cell.fontName();
            set.Glyphs.back().Points = face->second;
            cell.setFontName(cellFace);
            cell.setFontSize(cellPoints);
        }
    }
    set.buildLookup();
    return set;
}

namespace {

// The characters of codes first..last through the code page, those that
// give none left out.
std::vector<std::string> CodeCharacters(int first, int last)
{
    std::vector<std::string> characters;
    for (int code = first; code <= last; ++code)
        if (std::string s = CodeToString(code); !s.empty())
            characters.push_back(std::move(s));
    return characters;
}

} // namespace

std::vector<std::string> CodePageCharacters() { return CodeCharacters(31, 255); }

std::vector<std::string> AsciiCharacters() { return CodeCharacters(32, 126); }

std::vector<std::string> KanaCharacters() { return CodeCharacters(161, 223); }

namespace {

std::string Utf8Of(char32_t point) { return QString::fromUcs4(&point, 1).toStdString(); }

} // namespace

std::vector<std::string> BlockCharacters()
{
    std::vector<std::string> characters;
    for (const char32_t point : std::u32string_view(
             U" \u2588\u2580\u2584\u258C\u2590\u2596\u2597\u2598\u259D\u259A\u259E\u2599\u259B\u259C\u259F"))
        characters.push_back(Utf8Of(point));
    return characters;
}

std::vector<std::string> BrailleCharacters()
{
    std::vector<std::string> characters;
    for (char32_t point = 0x2800; point <= 0x28FF; ++point)
        characters.push_back(Utf8Of(point));
    return characters;
}

bool IsSymbol(char32_t point) { return (point >= 0x2580 && point <= 0x259F) || (point >= 0x2800 && point <= 0x28FF); }

bool FontFamilyExists(const QString& family)
{
    if (!QGuiApplication::instance())
        return false;
    const QString mapped = MapFace(family);
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(),
        [&](const QString& f) { return f.compare(mapped, Qt::CaseInsensitive) == 0; });
}

QByteArray FontconfigMatch(const QByteArray& pattern, const char* object)
{
    QByteArray value;
    if (!FcInit())
        return value;
    FcPattern* asked = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.constData()));
    if (!asked)
        return value;
    FcConfigSubstitute(nullptr, asked, FcMatchPattern);
    FcDefaultSubstitute(asked);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, asked, &result)) {
        FcChar8* found = nullptr;
        if (FcPatternGetString(match, object, 0, &found) == FcResultMatch && found)
            value = reinterpret_cast<const char*>(found);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(asked);
    return value;
}

QString MonospaceFamily() { return QString::fromUtf8(FontconfigMatch("monospace", FC_FAMILY)); }

} // namespace mozarina
