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

std::int32_t GrayLevelOf(Argb pixel, bool luma)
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
        for (int y = 0; y < shrunk.Height(); ++y) {
            const Argb* pixels = shrunk.Row(y);
            for (int x = 0; x < shrunk.Width(); ++x)
                ++count[static_cast<size_t>(GrayLevelOf(pixels[x], luma))];
        }
        const double total = static_cast<double>(shrunk.Width()) * shrunk.Height();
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
//
// Where a set holds several patterns of one tone (the quadrants, the half
// blocks, braille's dots), a cell of faint detail would take whichever its
// noise leans to, and a mid-gray sky becomes a random texture that the
// eye's blur does not wipe out. So such a cell takes its tone's regular
// pattern, the one of the flattest blurred form (the checker ▚ of the half
// tones), unless its detail lies a quarter of the way from that pattern to
// the other: edges keep their shape, flat areas tile evenly. (bench/likeness,
// blocks at half a cell: .912 without, .932 with, as with a fifth or a
// third; braille .915 to .926, ASCII by shape .932 to .933.)
struct CellChooser::Shapes {
    int W = 0, H = 0, N = 0;
    // A form's length in `Forms`: n rounded up to whole vectors, the rest 0,
    // so the dot products run without a scalar tail.
    int Stride = 0;
    double Low = 0.0, High = 255.0; // the set's range of mean lightness
    std::vector<float> Wide, Narrow; // the blurs' kernels, centre first
    // 2n a glyph: the form blurred wide, then blurred narrow less its mean.
    std::vector<std::int16_t> Forms;
    std::vector<double> Constant; // |wide|^2
    std::vector<double> WideSpreads; // |wide - its mean|, the centred wide form's length
    std::vector<double> InverseNorms, NarrowSums; // of the narrow forms (0: flat)
    std::vector<double> Means;
    // The glyphs in bins of like spreads of their wide forms, each bin by
    // the forms' means, darkest first, beside those means.
    struct SpreadBin {
        double Low = 0, High = 0; // of the spreads
        std::vector<size_t> ByWideMean;
        std::vector<double> WideMeans;
    };
    std::vector<SpreadBin> Bins;
    std::int32_t Lightest = 0; // the glyph of the lightest mean, the space if there is one
    // Each glyph's regular stand-in: of the glyphs of its tone, the one
    // whose blurred form is flattest, and how far the two blurred forms
    // lie apart (their squared difference).
    std::vector<std::int32_t> Regular;
    std::vector<double> RegularDistance;
    // The glyph a flat cell takes at each level.
    std::array<std::int32_t, 256> FlatLookup {};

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
    // Glyphs whose means lie this close (in levels) are of one tone.
    static constexpr double kSameTone = 2.5;
    // How much of the way from its tone's regular glyph to another of that
    // tone a cell must lie, in the blurred term, for the other to be drawn.
    static constexpr double kRegularity = 0.25;
    // 16-bit values in an SSE2 vector.
    static constexpr int kLanes = 8;
    // The glyphs' bins of like spreads: the search passes over a whole bin
    // of far other contrast.
    static constexpr size_t kGlyphsABin = 16;
    static constexpr size_t kMostBins = 12;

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
    size_t ScratchSize() const { return size_t(N) + size_t(W) + 2 * (std::max(Wide.size(), Narrow.size()) - 1); }

    // A separable blur within the cell, its edges held: each row copied
    // with its edge pixels repeated, so the taps need no bounds, and each
    // column summed a whole row at a time.
    void Blur(const float* in, const std::vector<float>& k, float* scratch, std::int16_t* out) const
    {
        const int r = int(k.size()) - 1;
        float* const across = scratch; // n
        float* const padded = scratch + N; // a row and its margins, then a row's sums
        for (int y = 0; y < H; ++y) {
            const float* row = in + y * W;
            for (int j = 0; j < W + 2 * r; ++j)
                padded[j] = row[std::clamp(j - r, 0, W - 1)];
            const float* centre = padded + r;
            for (int x = 0; x < W; ++x) {
                float sum = k[0] * centre[x];
                for (int i = 1; i <= r; ++i)
                    sum += k[size_t(i)] * (centre[x - i] + centre[x + i]);
                across[y * W + x] = sum;
            }
        }
        float* const sums = padded;
        for (int y = 0; y < H; ++y) {
            const float* row = across + y * W;
            for (int x = 0; x < W; ++x)
                sums[x] = k[0] * row[x];
            for (int i = 1; i <= r; ++i) {
                const float* above = across + std::max(y - i, 0) * W;
                const float* below = across + std::min(y + i, H - 1) * W;
                for (int x = 0; x < W; ++x)
                    sums[x] += k[size_t(i)] * (above[x] + below[x]);
            }
            // lround's result for the sums, never below 0, without its call.
            for (int x = 0; x < W; ++x)
                out[y * W + x] = static_cast<std::int16_t>(double(sums[x]) + 0.5);
        }
    }

    Shapes(const GlyphSet& set, bool smoothFlats)
        : W(set.CellW)
        , H(set.CellH)
        , N(set.CellW * set.CellH)
        , Stride((set.CellW * set.CellH + kLanes - 1) / kLanes * kLanes)
        , Wide(Kernel(std::max(0.6, kWide * set.CellW)))
        , Narrow(Kernel(0.5))
    {
        const size_t count = set.GlyphTable.size();
        Forms.resize(count * 2 * size_t(Stride));
        Constant.resize(count);
        WideSpreads.resize(count);
        InverseNorms.resize(count);
        NarrowSums.resize(count);
        Means.resize(count);
        Low = 255.0;
        High = 0.0;
        for (const Glyph& g : set.GlyphTable) {
            Low = std::min<double>(Low, g.Mean);
            High = std::max<double>(High, g.Mean);
        }
        std::vector<float> form(static_cast<size_t>(N)), scratch(ScratchSize());
        std::vector<double> wideMeanOf(count);
        for (size_t g = 0; g < count; ++g) {
            const Glyph& glyph = set.GlyphTable[g];
            for (int i = 0; i < N; ++i)
                form[size_t(i)] = size_t(i) < glyph.Form.size() ? glyph.Form[size_t(i)] : 255.0f;
            std::int16_t* wf = &Forms[g * 2 * size_t(Stride)];
            std::int16_t* nf = wf + Stride;
            Blur(form.data(), Wide, scratch.data(), wf);
            Blur(form.data(), Narrow, scratch.data(), nf);
            double ww = 0, mean = 0, wideSum = 0;
            for (int i = 0; i < N; ++i) {
                ww += double(wf[i]) * wf[i];
                wideSum += wf[i];
                mean += nf[i];
            }
            wideMeanOf[g] = wideSum / N;
            mean /= N;
            double nn = 0, sum = 0;
            for (int i = 0; i < N; ++i) {
                nf[i] = static_cast<std::int16_t>(std::lround(nf[i] - mean));
                nn += double(nf[i]) * nf[i];
                sum += nf[i];
            }
            Constant[g] = ww;
            WideSpreads[g] = std::sqrt(std::max(0.0, ww - wideSum * wideSum / N));
            InverseNorms[g] = nn > 0 ? 1.0 / std::sqrt(nn) : 0.0;
            NarrowSums[g] = sum;
            Means[g] = glyph.Mean;
            if (glyph.Mean > set.GlyphTable[size_t(Lightest)].Mean)
                Lightest = std::int32_t(g);
        }
        std::vector<size_t> bySpread(count);
        for (size_t g = 0; g < count; ++g)
            bySpread[g] = g;
        std::stable_sort(
            bySpread.begin(), bySpread.end(), [&](size_t a, size_t b) { return WideSpreads[a] < WideSpreads[b]; });
        const size_t bins = std::clamp<size_t>(count / kGlyphsABin, 1, kMostBins);
        for (size_t b = 0; b < bins; ++b) {
            SpreadBin bin;
            bin.ByWideMean.assign(bySpread.begin() + std::ptrdiff_t(b * count / bins),
                bySpread.begin() + std::ptrdiff_t((b + 1) * count / bins));
            if (bin.ByWideMean.empty())
                continue;
            bin.Low = WideSpreads[bin.ByWideMean.front()];
            bin.High = WideSpreads[bin.ByWideMean.back()];
            std::stable_sort(bin.ByWideMean.begin(), bin.ByWideMean.end(),
                [&](size_t a, size_t c) { return wideMeanOf[a] < wideMeanOf[c]; });
            for (const size_t g : bin.ByWideMean)
                bin.WideMeans.push_back(wideMeanOf[g]);
            Bins.push_back(std::move(bin));
        }
        Regular.resize(count);
        RegularDistance.resize(count);
        for (size_t g = 0; g < count; ++g) {
            size_t regular = g;
            double flattest = HUGE_VAL;
            for (size_t h = 0; h < count; ++h) {
                if (std::abs(Means[h] - Means[g]) <= kSameTone && WideSpreads[h] < flattest) {
                    flattest = WideSpreads[h];
                    regular = h;
                }
            }
            const std::int16_t* a = &Forms[g * 2 * size_t(Stride)];
            const std::int16_t* b = &Forms[regular * 2 * size_t(Stride)];
            double distance = 0;
            for (int i = 0; i < N; ++i)
                distance += double(a[i] - b[i]) * (a[i] - b[i]);
            Regular[g] = std::int32_t(regular);
            RegularDistance[g] = distance;
        }
        FlatLookup = set.GrayLookup;
        if (smoothFlats) {
            GlyphSet ramp = set;
            KeepSmoothRamp(ramp, ToneSpread(set.CellH));
            for (int level = 0; level <= 255; ++level) {
                const std::string& text = ramp.GlyphTable[size_t(ramp.GrayLookup[size_t(level)])].Text;
                for (size_t g = 0; g < count; ++g)
                    if (set.GlyphTable[g].Text == text)
                        FlatLookup[size_t(level)] = std::int32_t(g);
            }
        }
    }

    // The dot products of a cell's wide and narrow forms (2 strides, as a
    // glyph's) with glyph g's, in 32 bits: products of levels over a cell
    // of up to 33,000 pixels (one of 72 points has about 6,600).
    void Dots(const std::int16_t* cell, size_t g, std::int32_t& wideDot, std::int32_t& narrowDot) const
    {
        const std::int16_t* glyph = &Forms[g * 2 * size_t(Stride)];
        std::int32_t a = 0, b = 0;
        for (int i = 0; i < Stride; i += kLanes)
            for (int k = i; k < i + kLanes; ++k) {
                a += std::int32_t(cell[k]) * glyph[k];
                b += std::int32_t(cell[Stride + k]) * glyph[Stride + k];
            }
        wideDot = a;
        narrowDot = b;
    }
};

CellChooser::CellChooser(const GlyphSet& glyphs, const CellStyle& style, int threads)
    : m_Glyphs(glyphs)
    , m_Style(style)
    , m_Threads(threads > 0 ? threads : UsableCores())
{
    if (m_Style.Levels) {
        m_Levels = *m_Style.Levels;
    } else {
        for (int level = 0; level <= 255; ++level)
            m_Levels[size_t(level)] = static_cast<std::uint8_t>(m_Style.Invert ? 255 - level : level);
    }
    if (m_Style.Match == Matching::Shape)
        m_Shapes = std::make_unique<Shapes>(glyphs, m_Style.SmoothFlats);
}

CellChooser::~CellChooser() = default;

int CellChooser::Columns(const Pixels& picture) const
{
    return m_Shapes ? (m_Shapes->W > 0 ? picture.Width() / m_Shapes->W : 0) : picture.Width();
}

int CellChooser::Rows(const Pixels& picture) const
{
    return m_Shapes ? (m_Shapes->H > 0 ? picture.Height() / m_Shapes->H : 0) : picture.Height();
}

void CellChooser::Choose(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const
{
    if (Columns(picture) <= 0 || Rows(picture) <= 0 || m_Glyphs.GlyphTable.empty())
        return;
    if (m_Shapes)
        ChooseByShape(picture, row);
    else
        ChooseByTone(picture, row);
}

std::int32_t CellChooser::GrayOf(Argb pixel) const { return GrayLevelOf(pixel, m_Style.Luma); }

Argb CellChooser::InkOf(std::int32_t glyph, Argb colour, Argb* back) const
{
    if (!m_Style.Fill) {
        *back = 0xFFFFFFFFu;
        return colour | 0xFF000000u;
    }
    Argb fore;
    SplitColour(colour, InkShare(m_Glyphs.GlyphTable[size_t(glyph)]), m_Style.Invert, fore, *back);
    return fore;
}

void CellChooser::ChooseByTone(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const
{
    const int w = picture.Width();
    const int h = picture.Height();
    std::vector<ArtCell> cells(static_cast<size_t>(w));
    auto colour = [&](ArtCell& cell, Argb pixel) {
        if (m_Style.Colour)
            cell.Fore = InkOf(cell.Glyph, pixel, &cell.Back);
    };
    if (!m_Style.Dither) {
        for (int y = 0; y < h; ++y) {
            const Argb* pixels = picture.Row(y);
            for (int x = 0; x < w; ++x) {
                ArtCell& cell = cells[static_cast<size_t>(x)];
                cell.Glyph = m_Glyphs.GrayLookup[static_cast<size_t>(m_Levels[size_t(GrayOf(pixels[x]))])];
                colour(cell, pixels[x]);
            }
            row(y, cells.data());
        }
        return;
    }
    std::vector<double> placeOf(m_Glyphs.GlyphTable.size());
    for (size_t g = 0; g < placeOf.size(); ++g)
        placeOf[g] = m_Glyphs.LevelOf(static_cast<std::int32_t>(g));
    // The error carried into this row and the next; one cell of margin on
    // either side spares the edge tests.
    std::vector<double> here(static_cast<size_t>(w) + 2), below(static_cast<size_t>(w) + 2);
    for (int y = 0; y < h; ++y) {
        const Argb* pixels = picture.Row(y);
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(x) + 1;
            const double wanted = m_Levels[size_t(GrayOf(pixels[x]))] + here[i];
            const auto level = static_cast<size_t>(std::clamp(std::lround(wanted), 0L, 255L));
            const std::int32_t g = m_Glyphs.GrayLookup[level];
            ArtCell& cell = cells[static_cast<size_t>(x)];
            cell.Glyph = g;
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

void CellChooser::ChooseByShape(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const
{
    const Shapes& s = *m_Shapes;
    const int cols = Columns(picture);
    const int total = Rows(picture);
    const size_t glyphCount = m_Glyphs.GlyphTable.size();
    const size_t n = size_t(s.N);
    const bool filled = m_Style.Colour && m_Style.Fill;

    // One row of cells, chosen by one thread with its own scratch space.
    struct Scratch {
        std::vector<float> Mapped, LevelsF, BlurScratch;
        std::vector<std::int16_t> Forms; // 2n: wide, then narrow
        std::vector<std::uint8_t> Levels;
    };
    auto chooseRow = [&](int cy, ArtCell* out, Scratch& t) {
        t.Mapped.resize(n);
        t.LevelsF.resize(n);
        t.BlurScratch.resize(s.ScratchSize());
        t.Forms.resize(2 * size_t(s.Stride)); // the padding stays 0
        t.Levels.resize(n);
        for (int cx = 0; cx < cols; ++cx) {
            int lo = 255, hi = 0;
            std::int64_t sum = 0, red = 0, green = 0, blue = 0;
            for (int y = 0; y < s.H; ++y) {
                const Argb* pixels = picture.Row(cy * s.H + y) + cx * s.W;
                for (int x = 0; x < s.W; ++x) {
                    const int level = m_Levels[size_t(GrayOf(pixels[x]))];
                    t.Levels[size_t(y * s.W + x)] = static_cast<std::uint8_t>(level);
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
                    cell.Glyph = s.Lightest;
                    cell.Fore = cell.Back = meanColour;
                    continue;
                }
                cell.Glyph = s.FlatLookup[size_t((sum + half) / std::int64_t(n))];
                if (m_Style.Colour)
                    cell.Fore = InkOf(cell.Glyph, meanColour, &cell.Back);
                continue;
            }
            const double scale = (s.High - s.Low) / 255.0;
            const double cellMean = double(sum) / double(n);
            const double toneOfMean = s.Low + scale * cellMean;
            for (size_t i = 0; i < n; ++i) {
                const double mappedLevel = s.Low + scale * t.Levels[i];
                const double kept = toneOfMean + (t.Levels[i] - cellMean);
                t.Mapped[i]
                    = static_cast<float>(std::clamp(mappedLevel + Shapes::kDetail * (kept - mappedLevel), 0.0, 255.0));
                t.LevelsF[i] = t.Levels[i];
            }
            std::int16_t* const wide = t.Forms.data();
            std::int16_t* const narrow = wide + s.Stride;
            s.Blur(t.Mapped.data(), s.Wide, t.BlurScratch.data(), wide);
            s.Blur(t.LevelsF.data(), s.Narrow, t.BlurScratch.data(), narrow);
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
                s.Dots(t.Forms.data(), g, wideDot, narrowDot);
                const double fit
                    = std::max(0.0, (narrowDot - narrowMean * s.NarrowSums[g]) * inverseNorm * s.InverseNorms[g]);
                const double residual = std::max(0.0, narrowEnergy * (1.0 - fit * fit));
                // Filled, the ink and ground take the cell's own colours, so
                // only the shape is to be matched.
                if (filled)
                    return residual;
                const double toneError = toneOfMean - s.Means[g];
                return s.Constant[g] - 2.0 * wideDot + Shapes::kSharpWeight * residual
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
                // until the nearer side's cannot. The rest of the first is
                // the centred forms' squared difference, at least the square
                // of the difference of their lengths: a glyph of far other
                // contrast is passed over without its dot products.
                double wideNorm = 0, wideSum = 0;
                for (size_t i = 0; i < n; ++i) {
                    wideNorm += double(wide[i]) * wide[i];
                    wideSum += wide[i];
                }
                const double wideMean = wideSum / double(n);
                const double wideSpread = std::sqrt(std::max(0.0, wideNorm - wideSum * wideMean));
                // Rounding is never to pass over a glyph that ties.
                const double slack = 1e-9 * wideNorm + 1e-6;
                // The glyph of the cell to the left first: neighbours are
                // alike, and a low best early passes over more glyphs.
                if (cx > 0)
                    consider(size_t(out[cx - 1].Glyph));
                // Each bin of spreads, nearest first, bounded by its
                // nearest spread as well.
                std::array<std::pair<double, size_t>, Shapes::kMostBins> bins {};
                for (size_t b = 0; b < s.Bins.size(); ++b) {
                    const Shapes::SpreadBin& bin = s.Bins[b];
                    const double binGap = std::max({ 0.0, bin.Low - wideSpread, wideSpread - bin.High });
                    bins[b] = { binGap * binGap, b };
                }
                std::sort(bins.begin(), bins.begin() + std::ptrdiff_t(s.Bins.size()));
                for (size_t b = 0; b < s.Bins.size(); ++b) {
                    const Shapes::SpreadBin& bin = s.Bins[bins[b].second];
                    const double binFloor = bins[b].first - wideNorm - slack;
                    const size_t size = bin.WideMeans.size();
                    auto right = size_t(
                        std::lower_bound(bin.WideMeans.begin(), bin.WideMeans.end(), wideMean) - bin.WideMeans.begin());
                    size_t left = right; // the next to the left is left - 1
                    while (left > 0 || right < size) {
                        const double leftGap = left > 0 ? wideMean - bin.WideMeans[left - 1] : HUGE_VAL;
                        const double rightGap = right < size ? bin.WideMeans[right] - wideMean : HUGE_VAL;
                        const bool toLeft = leftGap <= rightGap;
                        const double gap = toLeft ? leftGap : rightGap;
                        const double floor = double(n) * gap * gap + binFloor;
                        if (floor > best)
                            break;
                        const size_t g = bin.ByWideMean[toLeft ? --left : right++];
                        const double toneError = toneOfMean - s.Means[g];
                        const double spreadGap = wideSpread - s.WideSpreads[g];
                        if (floor - bins[b].first + spreadGap * spreadGap + toneWeight * toneError * toneError <= best)
                            consider(g);
                    }
                }
            }
            if (!filled) {
                const auto regular = size_t(s.Regular[size_t(chosen)]);
                if (regular != size_t(chosen)
                    && costOf(regular) <= best + Shapes::kRegularity * s.RegularDistance[size_t(chosen)])
                    chosen = std::int32_t(regular);
            }
            cell.Glyph = chosen;
            if (!m_Style.Colour)
                continue;
            if (!m_Style.Fill) {
                cell.Fore = meanColour;
                continue;
            }
            // Ink and ground: the mean colours of the pixels under the
            // glyph's ink and outside it, each weighted by how much.
            const std::vector<std::uint8_t>& form = m_Glyphs.GlyphTable[size_t(chosen)].Form;
            double inkSum[3] = {}, groundSum[3] = {}, ink = 0, ground = 0;
            for (int y = 0; y < s.H; ++y) {
                const Argb* pixels = picture.Row(cy * s.H + y) + cx * s.W;
                for (int x = 0; x < s.W; ++x) {
                    const size_t i = size_t(y * s.W + x);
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
            cell.Fore = meanOf(inkSum, ink);
            cell.Back = meanOf(groundSum, ground);
        }
    };

    // Bands of rows go to every thread at once; each band is handed out
    // in order once all its rows are chosen. A band holds up to about a
    // million cells (12 MiB, a ninth of the cells' pixels at the least),
    // so that the threads are started once for most pictures.
    const int threads = std::max(1, std::min(m_Threads, total));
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
