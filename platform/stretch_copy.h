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

    int SourceWidth() const { return m_Sw; }
    int DestWidth() const { return m_Dw; }
    // Writes 3 * dw sums (red, green, blue per column) for one source row.
    void Sum(const Argb* source, std::uint64_t* sums) const;
    // Adds to 3 * dw sums those of up to 256 source rows added up pixel by
    // pixel in RowPile's packed form.
    void AddPiled(const std::uint32_t* redBlue, const std::uint32_t* green, std::uint64_t* sums) const;
    // Adds to 3 * dw sums those of rows added up pixel by pixel, each
    // channel in a plane of its own (red, green, blue: sw words each).
    void AddPlanes(const std::uint32_t* planes, std::uint64_t* sums) const;

private:
    template <class Channels> void AddColumns(Channels channels, std::uint64_t* sums) const;
    struct Span {
        int First; // first source column
        int Last; // last source column
        std::uint32_t FirstWeight; // weights in units of 1/dw source pixel
        std::uint32_t LastWeight;
    };
    // Where a column ends: before pixel `Pixel` and `Part` / dw into it.
    struct End {
        int Pixel;
        std::uint32_t Part;
    };
    int m_Sw, m_Dw;
    std::vector<Span> m_Spans;
    std::vector<End> m_Ends;
};

// Source rows added up pixel by pixel before their columns are summed:
// red and blue side by side in one word a pixel, green in another. Rows
// that fall whole into one destination row are summed so at the cost of
// two additions a pixel; 256 of them fill a 16-bit field at most.
class RowPile {
public:
    static constexpr int kMostRows = 256;
    explicit RowPile(int width)
        : m_Pixels(2 * static_cast<size_t>(width))
    {
    }
    int Rows() const { return m_Rows; }
    void Add(const Argb* source);
    // Adds the pile's column sums to `sums` and empties it.
    void MoveInto(const ColumnSums& columns, std::uint64_t* sums);
    // Adds the pile, each row weighing `weight`, to channel planes of its
    // width (as ColumnSums::AddPlanes takes them) and empties it.
    void MoveInto(std::uint32_t weight, std::uint32_t* planes);

private:
    std::vector<std::uint32_t> m_Pixels; // red and blue of each pixel, then green of each
    int m_Rows = 0;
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
    int FirstSourceRow() const { return m_FirstSource; }
    int EndSourceRow() const { return m_EndSource; }

    // Takes the next source row (sw pixels, 0xAARRGGBB, alpha ignored). Each
    // destination row it completes is handed to deliver(row, pixels), pixels
    // being dw opaque 0xFFRRGGBB values valid during the call.
    template <class Emit> void AddRow(const Argb* source, Emit&& deliver)
    {
        // A row inside the current destination row is piled up; its
        // columns are summed with the others' when that row is finished.
        const std::int64_t rowTop = std::int64_t(m_DestRow) * m_Sh;
        const std::int64_t rowBottom = rowTop + m_Sh;
        const std::int64_t bottom = std::int64_t(m_SourceRow + 1) * m_Dh;
        const std::int64_t top = bottom - m_Dh;
        if (m_DestRow < m_EndRow && rowTop <= top && bottom <= rowBottom) {
            if (m_Pile.Rows() == RowPile::kMostRows)
                MovePile();
            m_Pile.Add(source);
            ++m_SourceRow;
            if (bottom == rowBottom)
                Deliver(deliver);
            return;
        }
        // Shrunk in height, a row straddles two destination rows at most:
        // its pixels are weighed into the planes of the first, which is
        // then finished, and into those of the second, so that the columns
        // of each are summed once with the rest of its row.
        if (!m_Planes.empty() && m_DestRow < m_EndRow && top < rowBottom && bottom > rowTop) {
            const std::int64_t here = std::min(bottom, rowBottom) - std::max(top, rowTop);
            const std::int64_t below = m_DestRow + 1 < m_EndRow && bottom > rowBottom ? bottom - rowBottom : 0;
            WeighRow(source, static_cast<std::uint32_t>(here));
            ++m_SourceRow;
            if (bottom >= rowBottom) {
                Deliver(deliver);
                if (below > 0)
                    WeighRow(source, static_cast<std::uint32_t>(below));
            }
            return;
        }
        m_Columns.Sum(source, m_RowSums.data());
        AddSums(m_RowSums.data(), deliver);
    }

    // The same for a row already summed by a ColumnSums of sw and dw.
    template <class Emit> void AddSums(const std::uint64_t* sums, Emit&& deliver)
    {
        if (m_Pile.Rows() > 0)
            MovePile();
        const std::int64_t top = std::int64_t(m_SourceRow) * m_Dh;
        const std::int64_t bottom = top + m_Dh;
        while (m_DestRow < m_EndRow) {
            const std::int64_t rowTop = std::int64_t(m_DestRow) * m_Sh;
            const std::int64_t rowBottom = rowTop + m_Sh;
            const std::int64_t overlap = std::min(bottom, rowBottom) - std::max(top, rowTop);
            if (overlap == m_Dh)
                AccumulateWhole(sums);
            else if (overlap > 0)
                Accumulate(sums, static_cast<std::uint64_t>(overlap));
            if (rowBottom > bottom)
                break;
            Deliver(deliver);
        }
        ++m_SourceRow;
    }

private:
    int m_Sw, m_Sh, m_Dw, m_Dh;
    int m_DestRow, m_EndRow;
    int m_FirstSource, m_EndSource;
    int m_SourceRow;
    ColumnSums m_Columns;
    RowPile m_Pile; // whole rows of the current destination row
    std::vector<std::uint64_t> m_RowSums; // of the current source row
    // Of the current destination row: the source rows it covers whole
    // (weight dh each, applied when the row is finished) and the others.
    std::vector<std::uint64_t> m_WholeSums;
    std::vector<std::uint64_t> m_Sums;
    // Shrinking in height: the pixels of the current destination row,
    // weighed, in channel planes (3 * sw); empty where a plane's sums could
    // pass 32 bits.
    std::vector<std::uint32_t> m_Planes;
    std::uint64_t m_Total; // of the weights of a destination pixel: sw * sh
    std::uint64_t m_Reciprocal; // 2^64 / m_Total, rounded down; 0: divide
    std::vector<Argb> m_Out;

    void MovePile();
    void WeighRow(const Argb* source, std::uint32_t weight);
    void AccumulateWhole(const std::uint64_t* sums);
    void Accumulate(const std::uint64_t* sums, std::uint64_t weight);
    void FinishRow();
    template <class Emit> void Deliver(Emit& deliver)
    {
        FinishRow();
        deliver(m_DestRow, m_Out.data());
        ++m_DestRow;
    }
};

// A source held whole (row k at rowAt(k), sw pixels) scaled into dw x dh
// by StretchRows, in bands of destination rows on as many threads as the
// work is worth (kPixelsPerThread, UsableCores) with exactly the pixels of
// one band. store(row, pixels) is called once per destination row, from
// the thread of its band.
void StretchInBands(int sw, int sh, int dw, int dh, const std::function<const Argb*(int)>& rowAt,
    const std::function<void(int, const Argb*)>& store);

} // namespace mozarina
