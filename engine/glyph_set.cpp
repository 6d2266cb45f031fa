#include "glyph_set.h"

#include "platform/cp932.h"
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <algorithm>
#include <fontconfig/fontconfig.h>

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
            engine.MeanTable[static_cast<size_t>(code)], engine.GrainTable[static_cast<size_t>(code)] });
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

void KeepDistinctTones(GlyphSet& set, float spread)
{
    if (set.Glyphs.empty())
        return;
    std::vector<size_t> byTone(set.Glyphs.size());
    for (size_t i = 0; i < byTone.size(); ++i)
        byTone[i] = i;
    // Lightest first; of equal tones the earlier glyph.
    std::stable_sort(byTone.begin(), byTone.end(),
        [&](size_t a, size_t b) { return set.Glyphs[a].tone(set.Measure) > set.Glyphs[b].tone(set.Measure); });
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
    std::sort(kept.begin(), kept.end());
    std::vector<Glyph> glyphs;
    for (const size_t i : kept)
        glyphs.push_back(std::move(set.Glyphs[i]));
    set.Glyphs = std::move(glyphs);
    set.buildLookup();
}

namespace {

char32_t FirstCodePoint(const std::string& utf8)
{
    const QList<uint> points = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4();
    return points.isEmpty() ? U'\0' : char32_t(points.front());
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
    std::vector<std::string> seen;
    for (const std::string& c : candidates) {
        if (c.empty() || std::find(seen.begin(), seen.end(), c) != seen.end())
            continue;
        seen.push_back(c);
        const char32_t point = FirstCodePoint(c);
        if (point != U' ' && !font.supportsCharacter(static_cast<uint>(point))) {
            if (undrawable)
                undrawable->push_back(c);
            continue;
        }
        const CellTones tones = MeasureGlyph(cell, c);
        set.Glyphs.push_back({ c, tones.White, tones.Mean, tones.Grain });
    }
    set.buildLookup();
    return set;
}

std::vector<std::string> CodePageCharacters()
{
    std::vector<std::string> characters;
    for (int code = 31; code <= 255; ++code)
        if (std::string s = CodeToString(code); !s.empty())
            characters.push_back(std::move(s));
    return characters;
}

std::vector<std::string> AsciiCharacters()
{
    std::vector<std::string> characters;
    for (int code = 32; code <= 126; ++code)
        characters.push_back(CodeToString(code));
    return characters;
}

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

} // namespace mozarina
