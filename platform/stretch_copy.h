#pragma once

#include "bands.h"

#include "pixels.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace mozarina {

// Area-averaging scaler of a stream of source rows, the one piece of code
// behind RasterSurface::stretchCopy and the command line's row-by-row
// decoding, so both give the same pixels.
//
// A source of sw x sh pixels is mapped onto a destination of dw x dh pixels.
// Along each axis destination pixel i covers the source interval
// [i * s / d, (i + 1) * s / d); its colour is the mean of the source over
// that interval, each source pixel weighted by the length it covers, per
// channel, in exact integer sums, rounded half up. Shrinking so averages
// whole and partial pixels; enlarging follows the same rule: a destination
// pixel inside one source pixel takes its colour, one straddling a boundary
// mixes the two neighbours by covered length (enlarging by a whole factor
// therefore replicates pixels exactly).

// The horizontal half of the scaler: one source row of sw pixels summed
// into dw destination columns, three channel sums per column, each weighted
// by covered length (a column's weights add up to sw). Needs no row count,
// so rows can be summed before the destination height is known.
class ColumnSums {
public:
    ColumnSums(int sw, int dw);

    int sourceWidth() const { return m_sw; }
    int destWidth() const { return m_dw; }
    // Writes 3 * dw sums (red, green, blue per column) for one source row.
    void sum(const Argb* source, std::uint64_t* sums) const;
    // Adds to 3 * dw sums those of up to 256 source rows added up pixel by
    // pixel in RowPile's packed form.
    void addPiled(const std::uint32_t* redBlue, const std::uint32_t* green, std::uint64_t* sums) const;

private:
    struct Span {
        int first; // first source column
        int last; // last source column
        std::uint32_t firstWeight; // weights in units of 1/dw source pixel
        std::uint32_t lastWeight;
    };
    int m_sw, m_dw;
    std::vector<Span> m_spans;
};

// Source rows added up pixel by pixel before their columns are summed:
// red and blue side by side in one word a pixel, green in another. Rows
// that fall whole into one destination row are summed so at the cost of
// two additions a pixel; 256 of them fill a 16-bit field at most.
class RowPile {
public:
    static constexpr int kMostRows = 256;
    explicit RowPile(int width)
        : m_pixels(2 * static_cast<size_t>(width))
    {
    }
    int rows() const { return m_rows; }
    void add(const Argb* source);
    // Adds the pile's column sums to `sums` and empties it.
    void moveInto(const ColumnSums& columns, std::uint64_t* sums);

private:
    std::vector<std::uint32_t> m_pixels; // red and blue of each pixel, then green of each
    int m_rows = 0;
};

// The whole scaler. It can be limited to a band of destination rows, so that
// bands can run on separate threads and still give exactly the rows of a
// whole run.
class StretchRows {
public:
    // All sizes must be positive. The band is destination rows
    // firstRow .. endRow - 1 (endRow < 0: to the last row).
    StretchRows(int sw, int sh, int dw, int dh, int firstRow = 0, int endRow = -1);

    // The source rows the band needs, firstSourceRow() .. endSourceRow() - 1,
    // to be given to addRow in order.
    int firstSourceRow() const { return m_firstSource; }
    int endSourceRow() const { return m_endSource; }

    // Takes the next source row (sw pixels, 0xAARRGGBB, alpha ignored). Each
    // destination row it completes is handed to deliver(row, pixels), pixels
    // being dw opaque 0xFFRRGGBB values valid during the call.
    template <class Emit> void addRow(const Argb* source, Emit&& deliver)
    {
        // A row inside the current destination row is piled up; its
        // columns are summed with the others' when that row is finished.
        const std::int64_t rowBottom = std::int64_t(m_destRow + 1) * m_sh;
        const std::int64_t bottom = std::int64_t(m_sourceRow + 1) * m_dh;
        if (m_destRow < m_endRow && std::int64_t(m_destRow) * m_sh <= bottom - m_dh && bottom <= rowBottom) {
            m_pile.add(source);
            if (m_pile.rows() == RowPile::kMostRows)
                m_pile.moveInto(m_columns, m_wholeSums.data());
            ++m_sourceRow;
            if (bottom == rowBottom) {
                m_pile.moveInto(m_columns, m_wholeSums.data());
                finishRow();
                deliver(m_destRow, m_out.data());
                ++m_destRow;
            }
            return;
        }
        m_columns.sum(source, m_rowSums.data());
        addSums(m_rowSums.data(), deliver);
    }

    // The same for a row already summed by a ColumnSums of sw and dw.
    template <class Emit> void addSums(const std::uint64_t* sums, Emit&& deliver)
    {
        if (m_pile.rows() > 0)
            m_pile.moveInto(m_columns, m_wholeSums.data());
        const std::int64_t top = std::int64_t(m_sourceRow) * m_dh;
        const std::int64_t bottom = top + m_dh;
        while (m_destRow < m_endRow) {
            const std::int64_t rowTop = std::int64_t(m_destRow) * m_sh;
            const std::int64_t rowBottom = rowTop + m_sh;
            const std::int64_t overlap = std::min(bottom, rowBottom) - std::max(top, rowTop);
            if (overlap == m_dh)
                accumulateWhole(sums);
            else if (overlap > 0)
                accumulate(sums, static_cast<std::uint64_t>(overlap));
            if (rowBottom > bottom)
                break;
            finishRow();
            deliver(m_destRow, m_out.data());
            ++m_destRow;
        }
        ++m_sourceRow;
    }

private:
    int m_sw, m_sh, m_dw, m_dh;
    int m_destRow, m_endRow;
    int m_firstSource, m_endSource;
    int m_sourceRow;
    ColumnSums m_columns;
    RowPile m_pile; // whole rows of the current destination row
    std::vector<std::uint64_t> m_rowSums; // of the current source row
    // Of the current destination row: the source rows it covers whole
    // (weight dh each, applied when the row is finished) and the others.
    std::vector<std::uint64_t> m_wholeSums;
    std::vector<std::uint64_t> m_sums;
    std::vector<Argb> m_out;

    void accumulateWhole(const std::uint64_t* sums);
    void accumulate(const std::uint64_t* sums, std::uint64_t weight);
    void finishRow();
};

// A source held whole (row k at rowAt(k), sw pixels) scaled into dw x dh
// by StretchRows, in bands of destination rows on as many threads as the
// work is worth (kPixelsPerThread, UsableCores) with exactly the pixels of
// one band. store(row, pixels) is called once per destination row, from
// the thread of its band.
void StretchInBands(int sw, int sh, int dw, int dh, const std::function<const Argb*(int)>& rowAt,
    const std::function<void(int, const Argb*)>& store);

} // namespace mozarina
