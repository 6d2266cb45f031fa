#include "glyph_set.h"

#include "platform/cp932.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <string_view>

namespace mozarina {

double GlyphSet::LevelOf(std::int32_t glyph) const
{
    const double span = static_cast<double>(GlyphMax) - GlyphMin;
    if (span <= 0)
        return 127.5;
    return (static_cast<double>(GlyphTable[static_cast<size_t>(glyph)].Tone(Measure)) - GlyphMin) / span * 255.0;
}

void GlyphSet::FindGlyphRange()
{
    GlyphMin = 256.0f;
    GlyphMax = -1.0f;
    for (const Glyph& g : GlyphTable) {
        if (g.Unmeasured())
            continue;
        GlyphMin = std::min(GlyphMin, g.Tone(Measure));
        GlyphMax = std::max(GlyphMax, g.Tone(Measure));
    }
}

std::int32_t NearestEntry(const float* table, std::size_t size, float lo, float hi, std::int32_t level)
{
    const double low = lo;
    const double high = hi;
    const float target = static_cast<float>(low + (high - low) * (level / 255.0));
    double best = 255.0;
    std::int32_t result = -1;
    for (std::size_t i = 0; i < size; ++i) {
        const double d = std::fabs(static_cast<double>(table[i]) - static_cast<double>(target));
        if (d < best) {
            best = d;
            result = static_cast<std::int32_t>(i);
        }
    }
    return result;
}

std::int32_t GlyphSet::NearestGlyph(std::int32_t level) const
{
    // Unmeasured codes hold kUnmeasured, which is never near.
    std::vector<float> tones(GlyphTable.size());
    std::transform(
        GlyphTable.begin(), GlyphTable.end(), tones.begin(), [&](const Glyph& g) { return g.Tone(Measure); });
    return std::max(NearestEntry(tones.data(), tones.size(), GlyphMin, GlyphMax, level), 0);
}

namespace {

// Whether a value's distance to any other such value is exact in double
// precision: a multiple of 2^-32 below 2^20 in size, so that the nearest
// entries by value are the nearest by the distance NearestEntry computes.
bool ExactlyApart(double v) { return std::fabs(v) < 1048576.0 && std::ldexp(v, 32) == std::floor(std::ldexp(v, 32)); }

// NearestEntry for every level at once: the distinct tones sorted, each
// with the first entry that has it, and for each level the nearer of the
// two around its target (the earlier entry where both are as near). False
// where a tone or a target is not ExactlyApart; NearestEntry decides then.
bool NearestEntries(const std::vector<float>& tones, float lo, float hi, std::array<std::int32_t, 256>& lookup)
{
    struct Tone {
        double Value;
        std::int32_t First;
    };
    std::vector<Tone> sorted;
    for (size_t i = 0; i < tones.size(); ++i) {
        const double t = tones[i];
        // Never within 255 of a target that is ExactlyApart.
        if (!std::isfinite(t) || std::fabs(t) >= 2097152.0)
            continue;
        if (!ExactlyApart(t))
            return false;
        sorted.push_back({ t, static_cast<std::int32_t>(i) });
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Tone& a, const Tone& b) { return a.Value < b.Value; });
    sorted.erase(
        std::unique(sorted.begin(), sorted.end(), [](const Tone& a, const Tone& b) { return a.Value == b.Value; }),
        sorted.end());
    for (int level = 0; level <= 255; ++level) {
        const double target = static_cast<float>(double(lo) + (double(hi) - double(lo)) * (level / 255.0));
        if (!ExactlyApart(target))
            return false;
        const auto above = std::lower_bound(
            sorted.begin(), sorted.end(), target, [](const Tone& a, double v) { return a.Value < v; });
        std::int32_t best = -1;
        double nearest = 255.0;
        auto consider = [&](const Tone& t) {
            const double d = std::fabs(t.Value - target);
            if (d < nearest || (d == nearest && best >= 0 && t.First < best)) {
                nearest = d;
                best = t.First;
            }
        };
        if (above != sorted.begin())
            consider(*(above - 1));
        if (above != sorted.end())
            consider(*above);
        lookup[static_cast<size_t>(level)] = std::max(best, 0);
    }
    return true;
}

} // namespace

void GlyphSet::BuildGrayLookup()
{
    GrayLookup.fill(0);
    std::vector<float> tones(GlyphTable.size());
    std::transform(
        GlyphTable.begin(), GlyphTable.end(), tones.begin(), [&](const Glyph& g) { return g.Tone(Measure); });
    // A start builds a lookup or two: the sorted way takes microseconds
    // where comparing every tone for every level takes a tenth of a
    // millisecond, and gives the same.
    if (NearestEntries(tones, GlyphMin, GlyphMax, GrayLookup))
        return;
    for (int level = 0; level <= 255; ++level)
        GrayLookup[static_cast<size_t>(level)]
            = std::max(NearestEntry(tones.data(), tones.size(), GlyphMin, GlyphMax, level), 0);
}

float ToneSpread(std::int32_t cellH) { return cellH >= 16 ? 5.0f : 8.0f; }

namespace {

// The set's measured glyphs by tone, lightest first; of equal tones the
// earlier.
std::vector<size_t> LightestFirst(const GlyphSet& set)
{
    std::vector<size_t> byTone;
    for (size_t i = 0; i < set.GlyphTable.size(); ++i)
        if (!set.GlyphTable[i].Unmeasured())
            byTone.push_back(i);
    std::stable_sort(byTone.begin(), byTone.end(),
        [&](size_t a, size_t b) { return set.GlyphTable[a].Tone(set.Measure) > set.GlyphTable[b].Tone(set.Measure); });
    return byTone;
}

// Only the glyphs of `kept`, in their order, and the lookup made anew.
void KeepOnly(GlyphSet& set, std::vector<size_t> kept)
{
    std::sort(kept.begin(), kept.end());
    std::vector<Glyph> glyphs;
    for (const size_t i : kept)
        glyphs.push_back(std::move(set.GlyphTable[i]));
    set.GlyphTable = std::move(glyphs);
    set.FindGlyphRange();
    set.BuildGrayLookup();
}

} // namespace

void KeepDistinctTones(GlyphSet& set, float spread)
{
    const std::vector<size_t> byTone = LightestFirst(set);
    if (byTone.empty())
        return;
    auto toneOf = [&](size_t i) { return set.GlyphTable[i].Tone(set.Measure); };
    std::vector<size_t> kept { byTone.front() };
    for (size_t i = 0; i < byTone.size(); ++i) {
        if (toneOf(kept.back()) - toneOf(byTone[i]) <= spread)
            continue;
        size_t best = i;
        for (size_t j = i + 1; j < byTone.size() && toneOf(byTone[i]) - toneOf(byTone[j]) <= spread; ++j)
            if (set.GlyphTable[byTone[j]].Grain < set.GlyphTable[byTone[best]].Grain)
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
    const std::vector<size_t> byTone = LightestFirst(set);
    if (byTone.empty())
        return;
    // How much a glyph's grain weighs against the error of tone, a level
    // for a level; and the share of the range a picture's darkest parts
    // are counted as. (bench/likeness, DejaVu Sans Mono at 12 pt, half a
    // cell: .952; without the darkest parts .921; grain weighed 1 or 10,
    // .91 and .935: textured glyphs drawing flat areas restless, or so few
    // glyphs that steps show.)
    constexpr double kGrainWeight = 3.0;
    constexpr double kDarkestShare = 0.3;
    auto toneOf = [&](size_t i) { return double(set.GlyphTable[byTone[i]].Tone(set.Measure)); };
    auto grainOf = [&](size_t i) { return double(set.GlyphTable[byTone[i]].Grain); };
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

GlyphCandidates CodeTableCandidates()
{
    GlyphCandidates table { {}, true };
    for (int code = 0; code <= 255; ++code) {
        std::string s = CodeToString(code);
        table.Characters.push_back(s.empty() ? std::string(" ") : std::move(s));
    }
    return table;
}

std::vector<std::string> CodePageCharacters() { return CodeCharacters(31, 255); }

std::vector<std::string> AsciiCharacters() { return CodeCharacters(32, 126); }

std::vector<std::string> KanaCharacters() { return CodeCharacters(161, 223); }

std::string Utf8Of(char32_t point)
{
    std::string out;
    const auto p = static_cast<std::uint32_t>(point);
    if (p < 0x80) {
        out += static_cast<char>(p);
    } else if (p < 0x800) {
        out += static_cast<char>(0xC0 | (p >> 6));
        out += static_cast<char>(0x80 | (p & 0x3F));
    } else if (p < 0x10000) {
        out += static_cast<char>(0xE0 | (p >> 12));
        out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (p & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (p >> 18));
        out += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (p & 0x3F));
    }
    return out;
}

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

char32_t FirstCodePoint(const std::string& utf8) { return DecodeUtf8(utf8).Point; }

std::int32_t GrayLevel(std::int32_t colour)
{
    const std::int32_t r = std::abs(colour % 256);
    const std::int32_t g = std::abs((colour % 65536) / 256);
    const std::int32_t b = std::abs(colour / 65536);
    // The nearest whole number to the mean; a third never ties.
    return (r + g + b + 1) / 3;
}

void WriteTextRows(const Pixels& shrunk, const GlyphSet& glyphs, const std::function<void(int, std::string_view)>& row)
{
    const int w = shrunk.Width();
    const int h = shrunk.Height();
    if (shrunk.IsNull() || w <= 0 || h <= 0)
        return;

    // Each level's character; one with no text leaves the row's space in
    // place. Art of millions of characters is made while the user waits,
    // so a row is written as bytes straight from the picture's pixels.
    struct Written {
        char Bytes[4] = {};
        std::size_t Size = 0;
    };
    std::array<Written, 256> glyphOf;
    for (int level = 0; level <= 255; ++level) {
        const std::int32_t index = glyphs.GrayLookup[static_cast<std::size_t>(level)];
        const bool inTable = index >= 0 && static_cast<std::size_t>(index) < glyphs.GlyphTable.size();
        const std::string_view s
            = inTable ? std::string_view(glyphs.GlyphTable[static_cast<std::size_t>(index)].Text) : std::string_view();
        Written& g = glyphOf[static_cast<std::size_t>(level)];
        if (s.empty() || s.size() > sizeof(g.Bytes)) {
            g.Bytes[0] = ' ';
            g.Size = 1;
        } else {
            std::memcpy(g.Bytes, s.data(), s.size());
            g.Size = s.size();
        }
    }

    std::string line(static_cast<size_t>(w) * sizeof(Written::Bytes), '\0');
    for (int y = 0; y < h; ++y) {
        const Argb* pixels = shrunk.Row(y);
        char* out = line.data();
        for (int x = 0; x < w; ++x) {
            const Written& g = glyphOf[static_cast<std::uint8_t>(GrayLevel(pixels[x]))];
            std::memcpy(out, g.Bytes, sizeof(g.Bytes));
            out += g.Size;
        }
        row(y, std::string_view(line.data(), static_cast<std::size_t>(out - line.data())));
    }
}

std::optional<std::string> PictureToText(const Pixels& shrunk, const GlyphSet& glyphs)
{
    if (shrunk.IsNull() || shrunk.Width() <= 0 || shrunk.Height() <= 0)
        return std::nullopt;
    std::string text;
    text.reserve((static_cast<size_t>(shrunk.Width()) + 2) * static_cast<size_t>(shrunk.Height()));
    WriteTextRows(shrunk, glyphs, [&](int y, std::string_view row) {
        if (y > 0)
            text += "\r\n";
        text += row;
    });
    return text;
}

std::string FontconfigMatch(const std::string& pattern, const char* object)
{
    std::string value;
    if (!FcInit())
        return value;
    FcPattern* asked = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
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
