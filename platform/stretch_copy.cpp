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

void ColumnSums::AddPiled(const std::uint32_t* redBlue, const std::uint32_t* green, std::uint64_t* out) const
{
    const std::uint64_t full = static_cast<std::uint64_t>(m_Dw);
    for (const Span& s : m_Spans) {
        std::uint64_t r = std::uint64_t(redBlue[s.First] >> 16) * s.FirstWeight;
        std::uint64_t g = std::uint64_t(green[s.First] >> 8) * s.FirstWeight;
        std::uint64_t b = std::uint64_t(redBlue[s.First] & 0xFFFFu) * s.FirstWeight;
        if (s.Last != s.First) {
            r += std::uint64_t(redBlue[s.Last] >> 16) * s.LastWeight;
            g += std::uint64_t(green[s.Last] >> 8) * s.LastWeight;
            b += std::uint64_t(redBlue[s.Last] & 0xFFFFu) * s.LastWeight;
            std::uint64_t ir = 0, ig = 0, ib = 0;
            for (int j = s.First + 1; j < s.Last; ++j) {
                ir += redBlue[j] >> 16;
                ig += green[j] >> 8;
                ib += redBlue[j] & 0xFFFFu;
            }
            r += ir * full;
            g += ig * full;
            b += ib * full;
        }
        out[0] += r;
        out[1] += g;
        out[2] += b;
        out += 3;
    }
}

namespace {

[[gnu::always_inline]] inline void PileUp(const Argb* source, std::uint32_t* redBlue, std::uint32_t* green, size_t n)
{
    for (size_t x = 0; x < n; ++x) {
        redBlue[x] += source[x] & 0x00FF00FFu;
        green[x] += source[x] & 0x0000FF00u;
    }
}

// The commonest work of a shrink, worth the wider vectors where the
// processor has them (chosen here rather than by the loader, which runs
// before a sanitizer's runtime is ready).
[[gnu::target("avx2")]] void PileUpWide(const Argb* source, std::uint32_t* redBlue, std::uint32_t* green, size_t n)
{
    PileUp(source, redBlue, green, n);
}

void PileUpNarrow(const Argb* source, std::uint32_t* redBlue, std::uint32_t* green, size_t n)
{
    PileUp(source, redBlue, green, n);
}

} // namespace

void RowPile::Add(const Argb* source)
{
    static const auto pileUp = __builtin_cpu_supports("avx2") ? PileUpWide : PileUpNarrow;
    const size_t n = m_Pixels.size() / 2;
    pileUp(source, m_Pixels.data(), m_Pixels.data() + n, n);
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
    , m_Out(static_cast<size_t>(dw))
{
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
    const std::uint64_t total = std::uint64_t(m_Sw) * std::uint64_t(m_Sh);
    const std::uint64_t half = total / 2;
    const std::uint64_t whole = static_cast<std::uint64_t>(m_Dh);
    for (int i = 0; i < m_Dw; ++i) {
        std::uint64_t* s = &m_Sums[3 * static_cast<size_t>(i)];
        std::uint64_t* w = &m_WholeSums[3 * static_cast<size_t>(i)];
        auto channel = [&](int c) { return static_cast<unsigned>((s[c] + w[c] * whole + half) / total); };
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
