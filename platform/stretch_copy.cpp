#include "stretch_copy.h"

#include <algorithm>

namespace mozarina {

namespace {

int FirstSourceRowOf(int sh, int dh, int firstRow) { return static_cast<int>(std::int64_t(firstRow) * sh / dh); }

int EndSourceRowOf(int sh, int dh, int endRow) { return static_cast<int>((std::int64_t(endRow) * sh + dh - 1) / dh); }

} // namespace

ColumnSums::ColumnSums(int sw, int dw)
    : m_Sw(sw)
    , m_Dw(dw)
    , m_Spans(static_cast<size_t>(dw))
    , m_Ends(static_cast<size_t>(dw))
{
    // Destination column i covers [i * sw, (i + 1) * sw) and source column j
    // covers [j * dw, (j + 1) * dw), both in units of 1 / dw source pixel.
    for (int i = 0; i < dw; ++i) {
        const std::int64_t start = std::int64_t(i) * sw;
        const std::int64_t end = start + sw;
        Span& s = m_Spans[static_cast<size_t>(i)];
        s.First = static_cast<int>(start / dw);
        s.Last = static_cast<int>((end - 1) / dw);
        if (s.First == s.Last) {
            s.FirstWeight = static_cast<std::uint32_t>(sw);
            s.LastWeight = 0;
        } else {
            s.FirstWeight = static_cast<std::uint32_t>(std::int64_t(s.First + 1) * dw - start);
            s.LastWeight = static_cast<std::uint32_t>(end - std::int64_t(s.Last) * dw);
        }
        m_Ends[static_cast<size_t>(i)] = { static_cast<int>(end / dw), static_cast<std::uint32_t>(end % dw) };
    }
}

void ColumnSums::Sum(const Argb* source, std::uint64_t* out) const
{
    const std::uint64_t full = static_cast<std::uint64_t>(m_Dw);
    for (const Span& s : m_Spans) {
        const Argb a = source[s.First];
        std::uint64_t r = std::uint64_t(ArgbRed(a)) * s.FirstWeight;
        std::uint64_t g = std::uint64_t(ArgbGreen(a)) * s.FirstWeight;
        std::uint64_t b = std::uint64_t(ArgbBlue(a)) * s.FirstWeight;
        if (s.Last != s.First) {
            const Argb z = source[s.Last];
            r += std::uint64_t(ArgbRed(z)) * s.LastWeight;
            g += std::uint64_t(ArgbGreen(z)) * s.LastWeight;
            b += std::uint64_t(ArgbBlue(z)) * s.LastWeight;
            // The whole pixels between, red and blue side by side in one
            // word: 256 of them fill a 16-bit field at most.
            std::uint64_t ir = 0, ig = 0, ib = 0;
            for (int j = s.First + 1; j < s.Last;) {
                const int stop = std::min(s.Last, j + 256);
                std::uint32_t rb = 0, gg = 0;
                for (; j < stop; ++j) {
                    rb += source[j] & 0x00FF00FFu;
                    gg += source[j] & 0x0000FF00u;
                }
                ir += rb >> 16;
                ib += rb & 0xFFFFu;
                ig += gg >> 8;
            }
            r += ir * full;
            g += ig * full;
            b += ib * full;
        }
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out += 3;
    }
}

// The sums of every column of a row whose pixels `channels(j, r, g, b)`
// gives, as the row's integral at each column's end less that at its start:
// the whole pixels before the end, each of weight dw, and the part of the
// pixel it cuts. The integrals may wrap around 64 bits; their differences,
// a column's sums, do not.
template <class Channels> void ColumnSums::AddColumns(Channels channels, std::uint64_t* out) const
{
    const std::uint64_t full = static_cast<std::uint64_t>(m_Dw);
    std::uint64_t r = 0, g = 0, b = 0; // the pixels before j
    std::uint64_t lastR = 0, lastG = 0, lastB = 0; // the integrals at the last end
    int j = 0;
    for (const End& end : m_Ends) {
        for (; j < end.Pixel; ++j) {
            std::uint64_t jr, jg, jb;
            channels(j, jr, jg, jb);
            r += jr;
            g += jg;
            b += jb;
        }
        std::uint64_t atR = r * full, atG = g * full, atB = b * full;
        if (end.Part > 0) {
            std::uint64_t jr, jg, jb;
            channels(j, jr, jg, jb);
            atR += jr * end.Part;
            atG += jg * end.Part;
            atB += jb * end.Part;
        }
        out[0] += atR - lastR;
        out[1] += atG - lastG;
        out[2] += atB - lastB;
        lastR = atR;
        lastG = atG;
        lastB = atB;
        out += 3;
    }
}

void ColumnSums::AddPiled(const std::uint32_t* redBlue, const std::uint32_t* green, std::uint64_t* out) const
{
    AddColumns(
        [&](int j, std::uint64_t& r, std::uint64_t& g, std::uint64_t& b) {
            r = redBlue[j] >> 16;
            g = green[j] >> 8;
            b = redBlue[j] & 0xFFFFu;
        },
        out);
}

void ColumnSums::AddPlanes(const std::uint32_t* planes, std::uint64_t* out) const
{
    const size_t n = static_cast<size_t>(m_Sw);
    AddColumns(
        [&](int j, std::uint64_t& r, std::uint64_t& g, std::uint64_t& b) {
            r = planes[size_t(j)];
            g = planes[n + size_t(j)];
            b = planes[2 * n + size_t(j)];
        },
        out);
}

namespace {

[[gnu::always_inline]] inline void PileUp(const Argb* source, std::uint32_t* redBlue, std::uint32_t* green, size_t n)
{
    for (size_t x = 0; x < n; ++x) {
        redBlue[x] += source[x] & 0x00FF00FFu;
        green[x] += source[x] & 0x0000FF00u;
    }
}

// A source row or a pile added to channel planes, each row weighing
// `weight`. (Told that planes and rows never overlap, the compiler
// vectorises the loops.)
[[gnu::always_inline]] inline void WeighRow(const Argb* source, std::uint32_t weight, std::uint32_t* planes, size_t n)
{
    const Argb* __restrict pixels = source;
    std::uint32_t* __restrict red = planes;
    std::uint32_t* __restrict green = planes + n;
    std::uint32_t* __restrict blue = planes + 2 * n;
    for (size_t x = 0; x < n; ++x) {
        red[x] += weight * ((pixels[x] >> 16) & 0xFFu);
        green[x] += weight * ((pixels[x] >> 8) & 0xFFu);
        blue[x] += weight * (pixels[x] & 0xFFu);
    }
}

[[gnu::always_inline]] inline void WeighPile(
    const std::uint32_t* redBlue, const std::uint32_t* greens, std::uint32_t weight, std::uint32_t* planes, size_t n)
{
    const std::uint32_t* __restrict piledRedBlue = redBlue;
    const std::uint32_t* __restrict piledGreen = greens;
    std::uint32_t* __restrict red = planes;
    std::uint32_t* __restrict green = planes + n;
    std::uint32_t* __restrict blue = planes + 2 * n;
    for (size_t x = 0; x < n; ++x) {
        red[x] += weight * (piledRedBlue[x] >> 16);
        green[x] += weight * (piledGreen[x] >> 8);
        blue[x] += weight * (piledRedBlue[x] & 0xFFFFu);
    }
}

// The commonest work of a shrink, worth the wider vectors where the
// processor has them (chosen here rather than by the loader, which runs
// before a sanitizer's runtime is ready).
struct RowWork {
    void (*PileUp)(const Argb*, std::uint32_t*, std::uint32_t*, size_t);
    void (*WeighRow)(const Argb*, std::uint32_t, std::uint32_t*, size_t);
    void (*WeighPile)(const std::uint32_t*, const std::uint32_t*, std::uint32_t, std::uint32_t*, size_t);
};

[[gnu::target("avx2")]] void PileUpWide(const Argb* s, std::uint32_t* rb, std::uint32_t* g, size_t n)
{
    PileUp(s, rb, g, n);
}
void PileUpNarrow(const Argb* s, std::uint32_t* rb, std::uint32_t* g, size_t n) { PileUp(s, rb, g, n); }
[[gnu::target("avx2")]] void WeighRowWide(const Argb* s, std::uint32_t w, std::uint32_t* p, size_t n)
{
    WeighRow(s, w, p, n);
}
void WeighRowNarrow(const Argb* s, std::uint32_t w, std::uint32_t* p, size_t n) { WeighRow(s, w, p, n); }
[[gnu::target("avx2")]] void WeighPileWide(
    const std::uint32_t* rb, const std::uint32_t* g, std::uint32_t w, std::uint32_t* p, size_t n)
{
    WeighPile(rb, g, w, p, n);
}
void WeighPileNarrow(const std::uint32_t* rb, const std::uint32_t* g, std::uint32_t w, std::uint32_t* p, size_t n)
{
    WeighPile(rb, g, w, p, n);
}

const RowWork& Work()
{
    static const RowWork work = __builtin_cpu_supports("avx2")
        ? RowWork { PileUpWide, WeighRowWide, WeighPileWide }
        : RowWork { PileUpNarrow, WeighRowNarrow, WeighPileNarrow };
    return work;
}

} // namespace

void RowPile::Add(const Argb* source)
{
    const size_t n = m_Pixels.size() / 2;
    Work().PileUp(source, m_Pixels.data(), m_Pixels.data() + n, n);
    ++m_Rows;
}

void RowPile::MoveInto(const ColumnSums& columns, std::uint64_t* sums)
{
    if (m_Rows == 0)
        return;
    columns.AddPiled(m_Pixels.data(), m_Pixels.data() + m_Pixels.size() / 2, sums);
    std::fill(m_Pixels.begin(), m_Pixels.end(), 0);
    m_Rows = 0;
}

void RowPile::MoveInto(std::uint32_t weight, std::uint32_t* planes)
{
    if (m_Rows == 0)
        return;
    const size_t n = m_Pixels.size() / 2;
    Work().WeighPile(m_Pixels.data(), m_Pixels.data() + n, weight, planes, n);
    std::fill(m_Pixels.begin(), m_Pixels.end(), 0);
    m_Rows = 0;
}

namespace {

// The planes hold a destination row's pixels weighed by the length each
// source row covers, up to sh a pixel in all: 255 * sh must fit 32 bits.
bool PlanesFit(int sh, int dh) { return dh <= sh && std::uint64_t(sh) * 255 <= 0xFFFFFFFFu; }

// The sums of a pixel are divided by sw * sh with a multiplication: the
// quotient is at most 255, so up to about 2^55 the estimate is low by one
// at most.
std::uint64_t ReciprocalOf(std::uint64_t total)
{
    return total <= (std::uint64_t(1) << 48) ? ~std::uint64_t(0) / total : 0;
}

} // namespace

StretchRows::StretchRows(int sw, int sh, int dw, int dh, int firstRow, int endRow)
    : m_Sw(sw)
    , m_Sh(sh)
    , m_Dw(dw)
    , m_Dh(dh)
    , m_DestRow(std::clamp(firstRow, 0, dh))
    , m_EndRow(endRow < 0 ? dh : std::clamp(endRow, m_DestRow, dh))
    , m_FirstSource(FirstSourceRowOf(sh, dh, m_DestRow))
    , m_EndSource(EndSourceRowOf(sh, dh, m_EndRow))
    , m_SourceRow(m_FirstSource)
    , m_Columns(sw, dw)
    , m_Pile(sw)
    , m_RowSums(3 * static_cast<size_t>(dw))
    , m_WholeSums(3 * static_cast<size_t>(dw))
    , m_Sums(3 * static_cast<size_t>(dw))
    , m_Planes(PlanesFit(sh, dh) ? 3 * static_cast<size_t>(sw) : 0)
    , m_Total(std::uint64_t(sw) * std::uint64_t(sh))
    , m_Reciprocal(ReciprocalOf(m_Total))
    , m_Out(static_cast<size_t>(dw))
{
}

void StretchRows::MovePile()
{
    if (m_Planes.empty())
        m_Pile.MoveInto(m_Columns, m_WholeSums.data());
    else
        m_Pile.MoveInto(static_cast<std::uint32_t>(m_Dh), m_Planes.data());
}

void StretchRows::WeighRow(const Argb* source, std::uint32_t weight)
{
    Work().WeighRow(source, weight, m_Planes.data(), static_cast<size_t>(m_Sw));
}

void StretchRows::AccumulateWhole(const std::uint64_t* sums)
{
    const size_t n = m_WholeSums.size();
    for (size_t k = 0; k < n; ++k)
        m_WholeSums[k] += sums[k];
}

void StretchRows::Accumulate(const std::uint64_t* sums, std::uint64_t weight)
{
    const size_t n = m_Sums.size();
    for (size_t k = 0; k < n; ++k)
        m_Sums[k] += weight * sums[k];
}

void StretchRows::FinishRow()
{
    MovePile();
    if (!m_Planes.empty()) {
        m_Columns.AddPlanes(m_Planes.data(), m_Sums.data());
        std::fill(m_Planes.begin(), m_Planes.end(), 0);
    }
    const std::uint64_t total = m_Total;
    const std::uint64_t half = total / 2;
    const std::uint64_t whole = static_cast<std::uint64_t>(m_Dh);
    const std::uint64_t reciprocal = m_Reciprocal;
    auto divide = [&](std::uint64_t n) {
        if (reciprocal == 0)
            return n / total;
        __extension__ using Wide = unsigned __int128;
        std::uint64_t q = static_cast<std::uint64_t>((Wide(n) * reciprocal) >> 64);
        if (n - q * total >= total)
            ++q;
        return q;
    };
    for (int i = 0; i < m_Dw; ++i) {
        std::uint64_t* s = &m_Sums[3 * static_cast<size_t>(i)];
        std::uint64_t* w = &m_WholeSums[3 * static_cast<size_t>(i)];
        auto channel = [&](int c) { return static_cast<unsigned>(divide(s[c] + w[c] * whole + half)); };
        m_Out[static_cast<size_t>(i)] = MakeArgb(channel(0), channel(1), channel(2));
        s[0] = s[1] = s[2] = 0;
        w[0] = w[1] = w[2] = 0;
    }
}

void StretchInBands(int sw, int sh, int dw, int dh, const std::function<const Argb*(int)>& rowAt,
    const std::function<void(int, const Argb*)>& store)
{
    auto runBand = [&](int firstRow, int endRow) {
        StretchRows rows(sw, sh, dw, dh, firstRow, endRow);
        for (int k = rows.FirstSourceRow(); k < rows.EndSourceRow(); ++k)
            rows.AddRow(rowAt(k), store);
    };
    const std::int64_t work = std::int64_t(sw) * sh;
    const int threads = static_cast<int>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(work / kPixelsPerThread, UsableCores()), 1, dh));
    RunInBands(threads,
        [&](int t) { runBand(int(std::int64_t(dh) * t / threads), int(std::int64_t(dh) * (t + 1) / threads)); });
}

} // namespace mozarina
