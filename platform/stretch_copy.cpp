#include "stretch_copy.h"

#include <algorithm>

namespace mozarina {

namespace {

int FirstSourceRowOf(int sh, int dh, int firstRow) { return static_cast<int>(std::int64_t(firstRow) * sh / dh); }

int EndSourceRowOf(int sh, int dh, int endRow) { return static_cast<int>((std::int64_t(endRow) * sh + dh - 1) / dh); }

} // namespace

ColumnSums::ColumnSums(int sw, int dw)
    : m_sw(sw)
    , m_dw(dw)
    , m_spans(static_cast<size_t>(dw))
{
    // Destination column i covers [i * sw, (i + 1) * sw) and source column j
    // covers [j * dw, (j + 1) * dw), both in units of 1 / dw source pixel.
    for (int i = 0; i < dw; ++i) {
        const std::int64_t start = std::int64_t(i) * sw;
        const std::int64_t end = start + sw;
        Span& s = m_spans[static_cast<size_t>(i)];
        s.first = static_cast<int>(start / dw);
        s.last = static_cast<int>((end - 1) / dw);
        if (s.first == s.last) {
            s.firstWeight = static_cast<std::uint32_t>(sw);
            s.lastWeight = 0;
        } else {
            s.firstWeight = static_cast<std::uint32_t>(std::int64_t(s.first + 1) * dw - start);
            s.lastWeight = static_cast<std::uint32_t>(end - std::int64_t(s.last) * dw);
        }
    }
}

void ColumnSums::sum(const Argb* source, std::uint64_t* out) const
{
    const std::uint64_t full = static_cast<std::uint64_t>(m_dw);
    for (const Span& s : m_spans) {
        const Argb a = source[s.first];
        std::uint64_t r = std::uint64_t(ArgbRed(a)) * s.firstWeight;
        std::uint64_t g = std::uint64_t(ArgbGreen(a)) * s.firstWeight;
        std::uint64_t b = std::uint64_t(ArgbBlue(a)) * s.firstWeight;
        if (s.last != s.first) {
            const Argb z = source[s.last];
            r += std::uint64_t(ArgbRed(z)) * s.lastWeight;
            g += std::uint64_t(ArgbGreen(z)) * s.lastWeight;
            b += std::uint64_t(ArgbBlue(z)) * s.lastWeight;
            // The whole pixels between, red and blue side by side in one
            // word: 256 of them fill a 16-bit field at most.
            std::uint64_t ir = 0, ig = 0, ib = 0;
            for (int j = s.first + 1; j < s.last;) {
                const int stop = std::min(s.last, j + 256);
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

void ColumnSums::addPiled(const std::uint32_t* redBlue, const std::uint32_t* green, std::uint64_t* out) const
{
    const std::uint64_t full = static_cast<std::uint64_t>(m_dw);
    for (const Span& s : m_spans) {
        std::uint64_t r = std::uint64_t(redBlue[s.first] >> 16) * s.firstWeight;
        std::uint64_t g = std::uint64_t(green[s.first] >> 8) * s.firstWeight;
        std::uint64_t b = std::uint64_t(redBlue[s.first] & 0xFFFFu) * s.firstWeight;
        if (s.last != s.first) {
            r += std::uint64_t(redBlue[s.last] >> 16) * s.lastWeight;
            g += std::uint64_t(green[s.last] >> 8) * s.lastWeight;
            b += std::uint64_t(redBlue[s.last] & 0xFFFFu) * s.lastWeight;
            std::uint64_t ir = 0, ig = 0, ib = 0;
            for (int j = s.first + 1; j < s.last; ++j) {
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

void RowPile::add(const Argb* source)
{
    static const auto pileUp = __builtin_cpu_supports("avx2") ? PileUpWide : PileUpNarrow;
    const size_t n = m_pixels.size() / 2;
    pileUp(source, m_pixels.data(), m_pixels.data() + n, n);
    ++m_rows;
}

void RowPile::moveInto(const ColumnSums& columns, std::uint64_t* sums)
{
    if (m_rows == 0)
        return;
    columns.addPiled(m_pixels.data(), m_pixels.data() + m_pixels.size() / 2, sums);
    std::fill(m_pixels.begin(), m_pixels.end(), 0);
    m_rows = 0;
}

StretchRows::StretchRows(int sw, int sh, int dw, int dh, int firstRow, int endRow)
    : m_sw(sw)
    , m_sh(sh)
    , m_dw(dw)
    , m_dh(dh)
    , m_destRow(std::clamp(firstRow, 0, dh))
    , m_endRow(endRow < 0 ? dh : std::clamp(endRow, m_destRow, dh))
    , m_firstSource(FirstSourceRowOf(sh, dh, m_destRow))
    , m_endSource(EndSourceRowOf(sh, dh, m_endRow))
    , m_sourceRow(m_firstSource)
    , m_columns(sw, dw)
    , m_pile(sw)
    , m_rowSums(3 * static_cast<size_t>(dw))
    , m_wholeSums(3 * static_cast<size_t>(dw))
    , m_sums(3 * static_cast<size_t>(dw))
    , m_out(static_cast<size_t>(dw))
{
}

void StretchRows::accumulateWhole(const std::uint64_t* sums)
{
    const size_t n = m_wholeSums.size();
    for (size_t k = 0; k < n; ++k)
        m_wholeSums[k] += sums[k];
}

void StretchRows::accumulate(const std::uint64_t* sums, std::uint64_t weight)
{
    const size_t n = m_sums.size();
    for (size_t k = 0; k < n; ++k)
        m_sums[k] += weight * sums[k];
}

void StretchRows::finishRow()
{
    const std::uint64_t total = std::uint64_t(m_sw) * std::uint64_t(m_sh);
    const std::uint64_t half = total / 2;
    const std::uint64_t whole = static_cast<std::uint64_t>(m_dh);
    for (int i = 0; i < m_dw; ++i) {
        std::uint64_t* s = &m_sums[3 * static_cast<size_t>(i)];
        std::uint64_t* w = &m_wholeSums[3 * static_cast<size_t>(i)];
        auto channel = [&](int c) { return static_cast<unsigned>((s[c] + w[c] * whole + half) / total); };
        m_out[static_cast<size_t>(i)] = MakeArgb(channel(0), channel(1), channel(2));
        s[0] = s[1] = s[2] = 0;
        w[0] = w[1] = w[2] = 0;
    }
}

void StretchInBands(int sw, int sh, int dw, int dh, const std::function<const Argb*(int)>& rowAt,
    const std::function<void(int, const Argb*)>& store)
{
    auto runBand = [&](int firstRow, int endRow) {
        StretchRows rows(sw, sh, dw, dh, firstRow, endRow);
        for (int k = rows.firstSourceRow(); k < rows.endSourceRow(); ++k)
            rows.addRow(rowAt(k), store);
    };
    const std::int64_t work = std::int64_t(sw) * sh;
    const int threads = static_cast<int>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(work / kPixelsPerThread, UsableCores()), 1, dh));
    RunInBands(threads,
        [&](int t) { runBand(int(std::int64_t(dh) * t / threads), int(std::int64_t(dh) * (t + 1) / threads)); });
}

} // namespace mozarina
