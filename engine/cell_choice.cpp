#include "cell_choice.h"

#include "platform/bands.h"
#include "platform/colour.h"
#include "platform/stretch_copy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace mozarina {

namespace {

std::int32_t GrayOf(Argb pixel, bool luma)
{
    if (!luma)
        return GrayLevel(static_cast<std::int32_t>(FromQRgb(pixel)));
    // Rec. 601's weights in 65536ths, rounded, as the eye weighs the three.
    return static_cast<std::int32_t>(
        (ArgbRed(pixel) * 19595u + ArgbGreen(pixel) * 38470u + ArgbBlue(pixel) * 7471u + 32768u) >> 16);
}

// How far a filled cell's ink and ground may lie apart (in levels): far
// enough to draw the glyph, near enough that both keep the cell's colour.
constexpr double kFillContrast = 128.0;

// The share of its cell a glyph inks, as it draws.
double InkShare(const Glyph& glyph)
{
    return std::clamp(1.0 - (glyph.Form.empty() ? glyph.White : glyph.Mean) / 255.0, 0.0, 1.0);
}

// Ink and ground for a cell of colour `c` whose glyph inks the share `k`:
// the ink darker (lighter with `lightInk`) and the ground lighter (darker)
// by as much as the channels allow, so that k x ink + (1 - k) x ground is c.
void SplitColour(Argb c, double k, bool lightInk, Argb& fore, Argb& back)
{
    c |= 0xFF000000u;
    if (k <= 0.0 || k >= 1.0) {
        fore = back = c;
        return;
    }
    double d = kFillContrast;
    for (const unsigned channel : { ArgbRed(c), ArgbGreen(c), ArgbBlue(c) }) {
        const int v = int(channel);
        const double down = lightInk ? v / k : v / (1.0 - k);
        const double up = lightInk ? (255 - v) / (1.0 - k) : (255 - v) / k;
        d = std::min({ d, down, up });
    }
    const double inkShift = (lightInk ? 1.0 : -1.0) * (1.0 - k) * d;
    const double groundShift = (lightInk ? -1.0 : 1.0) * k * d;
    auto shifted = [&](double shift) {
        auto channel
            = [&](unsigned v) { return unsigned(std::clamp(static_cast<int>(std::lround(v + shift)), 0, 255)); };
        return MakeArgb(channel(ArgbRed(c)), channel(ArgbGreen(c)), channel(ArgbBlue(c)));
    };
    fore = shifted(inkShift);
    back = shifted(groundShift);
}

} // namespace

LevelMap MakeLevelMap(const Pixels& shrunk, bool normalize, std::optional<double> gamma, bool invert, bool luma)
{
    double lo = 0, hi = 255;
    if (normalize) {
        std::array<std::int64_t, 256> count {};
        for (int y = 0; y < shrunk.height(); ++y) {
            const Argb* pixels = shrunk.row(y);
            for (int x = 0; x < shrunk.width(); ++x)
                ++count[static_cast<size_t>(GrayOf(pixels[x], luma))];
        }
        const double total = static_cast<double>(shrunk.width()) * shrunk.height();
        // The lowest level with more than the share below it, from each end.
        auto percentile = [&](double share, bool fromTop) {
            double seen = 0;
            for (int i = 0; i <= 255; ++i) {
                const int level = fromTop ? 255 - i : i;
                seen += static_cast<double>(count[static_cast<size_t>(level)]);
                if (seen > share * total)
                    return level;
            }
            return fromTop ? 0 : 255;
        };
        const int low = percentile(0.005, false), high = percentile(0.005, true);
        if (high > low) {
            lo = low;
            hi = high;
        }
    }
    LevelMap map;
    for (int level = 0; level <= 255; ++level) {
        double v = std::clamp((level - lo) / (hi - lo), 0.0, 1.0);
        if (gamma)
            v = std::pow(v, 1.0 / *gamma);
        const auto out = static_cast<int>(std::lround(v * 255));
        map[static_cast<size_t>(level)] = static_cast<std::uint8_t>(invert ? 255 - out : out);
    }
    return map;
}

// The glyphs' forms as the shape matching compares them, prepared once.
//
// A cell's cost for a glyph has two scales. The blurred term compares the
// cell's pixels with the glyph's form, both blurred by a fifth of the
// cell's width, so that an edge a pixel or two off costs little. The cell's mean
// is mapped onto the set's range of mean lightness, so the term carries the
// tone, but its detail around the mean keeps half its contrast: mapped
// whole, a thin black line would be as faint as the densest glyph's ink is
// spread and match the space. The sharp term is what is left of the cell,
// lightly blurred, once the glyph's form is fitted to it in brightness and
// contrast (1 - r^2 of its variance): lines and edges get the glyph of
// their shape, a cell of little contrast hardly weighs, and a flat one
// takes the tone lookup's glyph. A small term for the difference of the
// cell's tone and the glyph's keeps textured areas in their tone. Each
// term comes down to a dot product a glyph or less. (bench/likeness, at
// half a cell: a tenth of the width scored .904 by shape in ASCII, a fifth
// .919, a quarter hardly more; the detail squeezed whole or kept whole,
// or the sharp term heavier, lower; a heavier tone term hardly higher.)
struct CellChooser::Shapes {
    int w = 0, h = 0, n = 0;
    // A form's length in `forms`: n rounded up to whole vectors, the rest 0,
    // so the dot products run without a scalar tail.
    int stride = 0;
    double low = 0.0, high = 255.0; // the set's range of mean lightness
    std::vector<float> wide, narrow; // the blurs' kernels, centre first
    // 2n a glyph: the form blurred wide, then blurred narrow less its mean.
    std::vector<std::int16_t> forms;
    std::vector<double> constant; // |wide|^2
    std::vector<double> inverseNorms, narrowSums; // of the narrow forms (0: flat)
    std::vector<double> means;
    // The glyphs by the mean of their wide forms, darkest first, and those
    // means.
    std::vector<size_t> byWideMean;
    std::vector<double> wideMeans;
    std::int32_t lightest = 0; // the glyph of the lightest mean, the space if there is one
    // The glyph a flat cell takes at each level.
    std::array<std::int32_t, 256> flatLookup {};

    // The sharp term's weight against the blurred one.
    static constexpr double kSharpWeight = 0.25;
    // How much of the cell's detail around its mean keeps full contrast in
    // the blurred term, rather than being squeezed into the tone range.
    static constexpr double kDetail = 0.5;
    // The weight of the cell's tone against the glyph's, a pixel: without
    // it the blurred term prefers the space to a glyph of the right tone
    // in a textured mid-gray (grass drawn white).
    static constexpr double kMeanWeight = 0.3;
    // The wide blur's sigma as a share of the cell's width.
    static constexpr double kWide = 0.2;
    // Below this spread of levels a cell counts as flat: a smooth sky
    // keeps the tone lookup's glyphs rather than noise of shapes.
    static constexpr int kFlatSpread = 8;
    // 16-bit values in an SSE2 vector.
    static constexpr int kLanes = 8;

    static std::vector<float> Kernel(double sigma)
    {
        const int radius = std::max(1, static_cast<int>(std::ceil(2.0 * sigma)));
        std::vector<float> k(size_t(radius) + 1);
        double sum = 0;
        for (int i = 0; i <= radius; ++i) {
            k[size_t(i)] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
            sum += (i == 0 ? 1 : 2) * k[size_t(i)];
        }
        for (float& v : k)
            v = static_cast<float>(v / sum);
        return k;
    }

    // The floats blur() needs besides its input and output.
    size_t scratchSize() const { return size_t(n) + size_t(w) + 2 * (std::max(wide.size(), narrow.size()) - 1); }

    // A separable blur within the cell, its edges held: each row copied
    // with its edge pixels repeated, so the taps need no bounds, and each
    // column summed a whole row at a time.
    void blur(const float* in, const std::vector<float>& k, float* scratch, std::int16_t* out) const
    {
        const int r = int(k.size()) - 1;
        float* const across = scratch; // n
        float* const padded = scratch + n; // a row and its margins, then a row's sums
        for (int y = 0; y < h; ++y) {
            const float* row = in + y * w;
            for (int j = 0; j < w + 2 * r; ++j)
                padded[j] = row[std::clamp(j - r, 0, w - 1)];
            const float* centre = padded + r;
            for (int x = 0; x < w; ++x) {
                float sum = k[0] * centre[x];
                for (int i = 1; i <= r; ++i)
                    sum += k[size_t(i)] * (centre[x - i] + centre[x + i]);
                across[y * w + x] = sum;
            }
        }
        float* const sums = padded;
        for (int y = 0; y < h; ++y) {
            const float* row = across + y * w;
            for (int x = 0; x < w; ++x)
                sums[x] = k[0] * row[x];
            for (int i = 1; i <= r; ++i) {
                const float* above = across + std::max(y - i, 0) * w;
                const float* below = across + std::min(y + i, h - 1) * w;
                for (int x = 0; x < w; ++x)
                    sums[x] += k[size_t(i)] * (above[x] + below[x]);
            }
            for (int x = 0; x < w; ++x)
                out[y * w + x] = static_cast<std::int16_t>(std::lround(sums[x]));
        }
    }

    Shapes(const GlyphSet& set, bool smoothFlats)
        : w(set.CellW)
        , h(set.CellH)
        , n(set.CellW * set.CellH)
        , stride((set.CellW * set.CellH + kLanes - 1) / kLanes * kLanes)
        , wide(Kernel(std::max(0.6, kWide * set.CellW)))
        , narrow(Kernel(0.5))
    {
        const size_t count = set.GlyphTable.size();
        forms.resize(count * 2 * size_t(stride));
        constant.resize(count);
        inverseNorms.resize(count);
        narrowSums.resize(count);
        means.resize(count);
        low = 255.0;
        high = 0.0;
        for (const Glyph& g : set.GlyphTable) {
            low = std::min<double>(low, g.Mean);
            high = std::max<double>(high, g.Mean);
        }
        std::vector<float> form(static_cast<size_t>(n)), scratch(scratchSize());
        std::vector<double> wideMeanOf(count);
        for (size_t g = 0; g < count; ++g) {
            const Glyph& glyph = set.GlyphTable[g];
            for (int i = 0; i < n; ++i)
                form[size_t(i)] = size_t(i) < glyph.Form.size() ? glyph.Form[size_t(i)] : 255.0f;
            std::int16_t* wf = &forms[g * 2 * size_t(stride)];
            std::int16_t* nf = wf + stride;
            blur(form.data(), wide, scratch.data(), wf);
            blur(form.data(), narrow, scratch.data(), nf);
            double ww = 0, mean = 0, wideSum = 0;
            for (int i = 0; i < n; ++i) {
                ww += double(wf[i]) * wf[i];
                wideSum += wf[i];
                mean += nf[i];
            }
            wideMeanOf[g] = wideSum / n;
            mean /= n;
            double nn = 0, sum = 0;
            for (int i = 0; i < n; ++i) {
                nf[i] = static_cast<std::int16_t>(std::lround(nf[i] - mean));
                nn += double(nf[i]) * nf[i];
                sum += nf[i];
            }
            constant[g] = ww;
            inverseNorms[g] = nn > 0 ? 1.0 / std::sqrt(nn) : 0.0;
            narrowSums[g] = sum;
            means[g] = glyph.Mean;
            if (glyph.Mean > set.GlyphTable[size_t(lightest)].Mean)
                lightest = std::int32_t(g);
        }
        byWideMean.resize(count);
        for (size_t g = 0; g < count; ++g)
            byWideMean[g] = g;
        std::stable_sort(
            byWideMean.begin(), byWideMean.end(), [&](size_t a, size_t b) { return wideMeanOf[a] < wideMeanOf[b]; });
        for (const size_t g : byWideMean)
            wideMeans.push_back(wideMeanOf[g]);
        flatLookup = set.GrayLookup;
        if (smoothFlats) {
            GlyphSet ramp = set;
            KeepSmoothRamp(ramp, ToneSpread(set.CellH));
            for (int level = 0; level <= 255; ++level) {
                const std::string& text = ramp.GlyphTable[size_t(ramp.GrayLookup[size_t(level)])].Text;
                for (size_t g = 0; g < count; ++g)
                    if (set.GlyphTable[g].Text == text)
                        flatLookup[size_t(level)] = std::int32_t(g);
            }
        }
    }

    // The dot products of a cell's wide and narrow forms (2 strides, as a
    // glyph's) with glyph g's, in 32 bits: products of levels over a cell
    // of up to 33,000 pixels (one of 72 points has about 6,600).
    void dots(const std::int16_t* cell, size_t g, std::int32_t& wideDot, std::int32_t& narrowDot) const
    {
        const std::int16_t* glyph = &forms[g * 2 * size_t(stride)];
        std::int32_t a = 0, b = 0;
        for (int i = 0; i < stride; i += kLanes)
            for (int k = i; k < i + kLanes; ++k) {
                a += std::int32_t(cell[k]) * glyph[k];
                b += std::int32_t(cell[stride + k]) * glyph[stride + k];
            }
        wideDot = a;
        narrowDot = b;
    }
};

CellChooser::CellChooser(const GlyphSet& glyphs, const CellStyle& style, int threads)
    : m_glyphs(glyphs)
    , m_style(style)
    , m_threads(threads > 0 ? threads : UsableCores())
{
    if (m_style.levels) {
        m_levels = *m_style.levels;
    } else {
        for (int level = 0; level <= 255; ++level)
            m_levels[size_t(level)] = static_cast<std::uint8_t>(m_style.invert ? 255 - level : level);
    }
    if (m_style.match == Matching::Shape)
        m_shapes = std::make_unique<Shapes>(glyphs, m_style.smoothFlats);
}

CellChooser::~CellChooser() = default;

int CellChooser::columns(const Pixels& picture) const
{
    return m_shapes ? (m_shapes->w > 0 ? picture.width() / m_shapes->w : 0) : picture.width();
}

int CellChooser::rows(const Pixels& picture) const
{
    return m_shapes ? (m_shapes->h > 0 ? picture.height() / m_shapes->h : 0) : picture.height();
}

void CellChooser::choose(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const
{
    if (columns(picture) <= 0 || rows(picture) <= 0 || m_glyphs.GlyphTable.empty())
        return;
    if (m_shapes)
        chooseByShape(picture, row);
    else
        chooseByTone(picture, row);
}

std::int32_t CellChooser::grayOf(Argb pixel) const { return GrayOf(pixel, m_style.luma); }

Argb CellChooser::inkOf(std::int32_t glyph, Argb colour, Argb* back) const
{
    if (!m_style.fill) {
        *back = 0xFFFFFFFFu;
        return colour | 0xFF000000u;
    }
    Argb fore;
    SplitColour(colour, InkShare(m_glyphs.GlyphTable[size_t(glyph)]), m_style.invert, fore, *back);
    return fore;
}

void CellChooser::chooseByTone(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const
{
    const int w = picture.width();
    const int h = picture.height();
    std::vector<ArtCell> cells(static_cast<size_t>(w));
    auto colour = [&](ArtCell& cell, Argb pixel) {
        if (m_style.colour)
            cell.fore = inkOf(cell.glyph, pixel, &cell.back);
    };
    if (!m_style.dither) {
        for (int y = 0; y < h; ++y) {
            const Argb* pixels = picture.row(y);
            for (int x = 0; x < w; ++x) {
                ArtCell& cell = cells[static_cast<size_t>(x)];
                cell.glyph = m_glyphs.GrayLookup[static_cast<size_t>(m_levels[size_t(grayOf(pixels[x]))])];
                colour(cell, pixels[x]);
            }
            row(y, cells.data());
        }
        return;
    }
    std::vector<double> placeOf(m_glyphs.GlyphTable.size());
    for (size_t g = 0; g < placeOf.size(); ++g)
        placeOf[g] = m_glyphs.levelOf(static_cast<std::int32_t>(g));
    // The error carried into this row and the next; one cell of margin on
    // either side spares the edge tests.
    std::vector<double> here(static_cast<size_t>(w) + 2), below(static_cast<size_t>(w) + 2);
    for (int y = 0; y < h; ++y) {
        const Argb* pixels = picture.row(y);
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(x) + 1;
            const double wanted = m_levels[size_t(grayOf(pixels[x]))] + here[i];
            const auto level = static_cast<size_t>(std::clamp(std::lround(wanted), 0L, 255L));
            const std::int32_t g = m_glyphs.GrayLookup[level];
            ArtCell& cell = cells[static_cast<size_t>(x)];
            cell.glyph = g;
            colour(cell, pixels[x]);
            const double error = wanted - placeOf[static_cast<size_t>(g)];
            here[i + 1] += error * 7 / 16;
            below[i - 1] += error * 3 / 16;
            below[i] += error * 5 / 16;
            below[i + 1] += error * 1 / 16;
        }
        row(y, cells.data());
        std::swap(here, below);
        std::fill(below.begin(), below.end(), 0.0);
    }
}

void CellChooser::chooseByShape(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const
{
    const Shapes& s = *m_shapes;
    const int cols = columns(picture);
    const int total = rows(picture);
    const size_t glyphCount = m_glyphs.GlyphTable.size();
    const size_t n = size_t(s.n);
    const bool filled = m_style.colour && m_style.fill;

    // One row of cells, chosen by one thread with its own scratch space.
    struct Scratch {
        std::vector<float> mapped, levelsF, blurScratch;
        std::vector<std::int16_t> forms; // 2n: wide, then narrow
        std::vector<std::uint8_t> levels;
    };
    auto chooseRow = [&](int cy, ArtCell* out, Scratch& t) {
        t.mapped.resize(n);
        t.levelsF.resize(n);
        t.blurScratch.resize(s.scratchSize());
        t.forms.resize(2 * size_t(s.stride)); // the padding stays 0
        t.levels.resize(n);
        for (int cx = 0; cx < cols; ++cx) {
            int lo = 255, hi = 0;
            std::int64_t sum = 0, red = 0, green = 0, blue = 0;
            for (int y = 0; y < s.h; ++y) {
                const Argb* pixels = picture.row(cy * s.h + y) + cx * s.w;
                for (int x = 0; x < s.w; ++x) {
                    const int level = m_levels[size_t(grayOf(pixels[x]))];
                    t.levels[size_t(y * s.w + x)] = static_cast<std::uint8_t>(level);
                    lo = std::min(lo, level);
                    hi = std::max(hi, level);
                    sum += level;
                    red += ArgbRed(pixels[x]);
                    green += ArgbGreen(pixels[x]);
                    blue += ArgbBlue(pixels[x]);
                }
            }
            const std::int64_t half = std::int64_t(n) / 2;
            const Argb meanColour = MakeArgb(unsigned((red + half) / std::int64_t(n)),
                unsigned((green + half) / std::int64_t(n)), unsigned((blue + half) / std::int64_t(n)));
            ArtCell& cell = out[cx];
            if (hi - lo < Shapes::kFlatSpread) {
                // Filled, a flat cell is its colour and nothing drawn on it.
                if (filled) {
                    cell.glyph = s.lightest;
                    cell.fore = cell.back = meanColour;
                    continue;
                }
                cell.glyph = s.flatLookup[size_t((sum + half) / std::int64_t(n))];
                if (m_style.colour)
                    cell.fore = inkOf(cell.glyph, meanColour, &cell.back);
                continue;
            }
            const double scale = (s.high - s.low) / 255.0;
            const double cellMean = double(sum) / double(n);
            const double toneOfMean = s.low + scale * cellMean;
            for (size_t i = 0; i < n; ++i) {
                const double mappedLevel = s.low + scale * t.levels[i];
                const double kept = toneOfMean + (t.levels[i] - cellMean);
                t.mapped[i]
                    = static_cast<float>(std::clamp(mappedLevel + Shapes::kDetail * (kept - mappedLevel), 0.0, 255.0));
                t.levelsF[i] = t.levels[i];
            }
            std::int16_t* const wide = t.forms.data();
            std::int16_t* const narrow = wide + s.stride;
            s.blur(t.mapped.data(), s.wide, t.blurScratch.data(), wide);
            s.blur(t.levelsF.data(), s.narrow, t.blurScratch.data(), narrow);
            double narrowMean = 0, narrowEnergy = 0;
            for (size_t i = 0; i < n; ++i)
                narrowMean += narrow[i];
            narrowMean /= double(n);
            for (size_t i = 0; i < n; ++i)
                narrowEnergy += (narrow[i] - narrowMean) * (narrow[i] - narrowMean);
            const double inverseNorm = narrowEnergy > 0 ? 1.0 / std::sqrt(narrowEnergy) : 0.0;
            const double toneWeight = Shapes::kMeanWeight * double(n);
            auto costOf = [&](size_t g) {
                std::int32_t wideDot = 0, narrowDot = 0;
                s.dots(t.forms.data(), g, wideDot, narrowDot);
                const double fit
                    = std::max(0.0, (narrowDot - narrowMean * s.narrowSums[g]) * inverseNorm * s.inverseNorms[g]);
                const double residual = std::max(0.0, narrowEnergy * (1.0 - fit * fit));
                // Filled, the ink and ground take the cell's own colours, so
                // only the shape is to be matched.
                if (filled)
                    return residual;
                const double toneError = toneOfMean - s.means[g];
                return s.constant[g] - 2.0 * wideDot + Shapes::kSharpWeight * residual
                    + toneWeight * toneError * toneError;
            };
            std::int32_t chosen = 0;
            double best = std::numeric_limits<double>::infinity();
            auto consider = [&](size_t g) {
                const double cost = costOf(g);
                if (cost < best || (cost == best && std::int32_t(g) < chosen)) {
                    best = cost;
                    chosen = std::int32_t(g);
                }
            };
            if (filled) {
                for (size_t g = 0; g < glyphCount; ++g)
                    consider(g);
            } else {
                // The blurred term is |wide - glyph's|^2 - |wide|^2, and the
                // first is at least n times the square of the difference of
                // the two forms' means; the other terms are never below 0.
                // So glyphs are tried from the nearest mean outwards, each
                // only when that bound with its tone term can beat the best,
                // until the nearer side's cannot.
                double wideNorm = 0, wideSum = 0;
                for (size_t i = 0; i < n; ++i) {
                    wideNorm += double(wide[i]) * wide[i];
                    wideSum += wide[i];
                }
                const double wideMean = wideSum / double(n);
                auto right
                    = size_t(std::lower_bound(s.wideMeans.begin(), s.wideMeans.end(), wideMean) - s.wideMeans.begin());
                size_t left = right; // the next to the left is left - 1
                while (left > 0 || right < glyphCount) {
                    const double leftGap = left > 0 ? wideMean - s.wideMeans[left - 1] : HUGE_VAL;
                    const double rightGap = right < glyphCount ? s.wideMeans[right] - wideMean : HUGE_VAL;
                    const bool toLeft = leftGap <= rightGap;
                    const double gap = toLeft ? leftGap : rightGap;
                    const double floor = double(n) * gap * gap - wideNorm;
                    if (floor > best)
                        break;
                    const size_t g = s.byWideMean[toLeft ? --left : right++];
                    const double toneError = toneOfMean - s.means[g];
                    if (floor + toneWeight * toneError * toneError <= best)
                        consider(g);
                }
            }
            cell.glyph = chosen;
            if (!m_style.colour)
                continue;
            if (!m_style.fill) {
                cell.fore = meanColour;
                continue;
            }
            // Ink and ground: the mean colours of the pixels under the
            // glyph's ink and outside it, each weighted by how much.
            const std::vector<std::uint8_t>& form = m_glyphs.GlyphTable[size_t(chosen)].Form;
            double inkSum[3] = {}, groundSum[3] = {}, ink = 0, ground = 0;
            for (int y = 0; y < s.h; ++y) {
                const Argb* pixels = picture.row(cy * s.h + y) + cx * s.w;
                for (int x = 0; x < s.w; ++x) {
                    const size_t i = size_t(y * s.w + x);
                    const double paper = i < form.size() ? form[i] : 255.0;
                    const double inked = 255.0 - paper;
                    const int channels[3]
                        = { int(ArgbRed(pixels[x])), int(ArgbGreen(pixels[x])), int(ArgbBlue(pixels[x])) };
                    for (int c = 0; c < 3; ++c) {
                        inkSum[c] += inked * channels[c];
                        groundSum[c] += paper * channels[c];
                    }
                    ink += inked;
                    ground += paper;
                }
            }
            auto meanOf = [&](const double* sums, double weight) {
                if (weight <= 0)
                    return meanColour;
                auto channel = [&](int c) { return unsigned(std::clamp(int(std::lround(sums[c] / weight)), 0, 255)); };
                return MakeArgb(channel(0), channel(1), channel(2));
            };
            cell.fore = meanOf(inkSum, ink);
            cell.back = meanOf(groundSum, ground);
        }
    };

    // Bands of rows go to every thread at once; each band is handed out
    // in order once all its rows are chosen. A band holds up to about a
    // million cells (12 MiB, a ninth of the cells' pixels at the least),
    // so that the threads are started once for most pictures.
    const int threads = std::max(1, std::min(m_threads, total));
    constexpr int kCellsABand = 1 << 20;
    const int band = std::min(total, std::max({ 4 * threads, 64, kCellsABand / cols }));
    std::vector<ArtCell> cells(size_t(band) * size_t(cols));
    std::vector<Scratch> scratch(static_cast<size_t>(threads));
    for (int first = 0; first < total; first += band) {
        const int end = std::min(total, first + band);
        std::atomic<int> next { first };
        RunInBands(std::min(threads, end - first), [&](int b) {
            for (int y = next++; y < end; y = next++)
                chooseRow(y, &cells[size_t(y - first) * size_t(cols)], scratch[size_t(b)]);
        });
        for (int y = first; y < end; ++y)
            row(y, &cells[size_t(y - first) * size_t(cols)]);
    }
}

} // namespace mozarina
