#include "glyph_set.h"

#include "platform/cp932.h"
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <algorithm>

namespace mozarina {

double GlyphSet::levelOf(std::int32_t glyph) const
{
    const double span = static_cast<double>(WhiteMax) - WhiteMin;
    if (span <= 0)
        return 127.5;
    return (static_cast<double>(Glyphs[static_cast<size_t>(glyph)].White) - WhiteMin) / span * 255.0;
}

GlyphSet EngineGlyphs(const ConversionEngine& engine)
{
    // Index code - 31 for every code the scan measured, so the engine's
    // lookup carries over as it is.
    GlyphSet set;
    for (int code = 31; code <= 255; ++code) {
        const std::string s = CodeToString(code);
        set.Glyphs.push_back({ s.empty() ? std::string(" ") : s, engine.GlyphTable[static_cast<size_t>(code)] });
    }
    set.WhiteMin = engine.GlyphMin;
    set.WhiteMax = engine.GlyphMax;
    for (int level = 0; level <= 255; ++level)
        set.Lookup[static_cast<size_t>(level)] = std::max(engine.GrayLookup[static_cast<size_t>(level)], 31) - 31;
    set.CellW = engine.CellW;
    set.CellH = engine.CellH;
    return set;
}

namespace {

char32_t FirstCodePoint(const std::string& utf8)
{
    const QList<uint> points = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4();
    return points.isEmpty() ? U'\0' : char32_t(points.front());
}

} // namespace

GlyphSet MeasureGlyphs(
    RasterSurface& cell, const std::vector<std::string>& candidates, std::vector<std::string>* undrawable)
{
    GlyphSet set;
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
        const float white = MeasureGlyph(cell, c);
        set.Glyphs.push_back({ c, white });
        set.WhiteMin = std::min(set.WhiteMin, white);
        set.WhiteMax = std::max(set.WhiteMax, white);
    }
    if (set.Glyphs.empty())
        return set;
    std::vector<float> whites;
    for (const Glyph& g : set.Glyphs)
        whites.push_back(g.White);
    for (int level = 0; level <= 255; ++level)
        set.Lookup[static_cast<size_t>(level)]
            = std::max(NearestEntry(whites.data(), whites.size(), set.WhiteMin, set.WhiteMax, level), 0);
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

} // namespace mozarina
