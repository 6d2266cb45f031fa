/*
 * Fits a picture's proportions into a box of characters, trying the full row count first and the
 * full column count when that is too wide.
 */
#include "art_size.h"

#include "engine/row_count.h"

#include <algorithm>
#include <cmath>

namespace mozarina {

namespace {

// The columns that keep the proportions at `rows` rows, rounded as RowCount
// rounds rows.
int ColumnsFor(int width, int height, int rows, double cellW, double cellH)
{
    // Swapping the picture's sides and the cell's makes RowCount solve for columns.
    return static_cast<int>(RowCount(height, width, rows, cellH, cellW));
}

} // namespace

CharCount ArtSize(int width, int height, const SizeRequest& request)
{
    const auto& [Columns, Rows, Stretch, CellW, CellH] = request;
    if (Columns && Rows && Stretch)
        return { *Columns, *Rows };
    if (!Rows)
        return { Columns.value_or(0), static_cast<int>(RowCount(width, height, Columns.value_or(0), CellW, CellH)) };
    const int wide = std::max(ColumnsFor(width, height, *Rows, CellW, CellH), 1);
    if (!Columns)
        return { wide, *Rows };
    if (wide <= *Columns)
        return { wide, *Rows };
    // A square picture with 1 x 2 cells in a 40 x 24 box would need 48 columns, so it becomes 40 x
    // 20.
    const int tall = static_cast<int>(RowCount(width, height, *Columns, CellW, CellH));
    return { *Columns, std::clamp(tall, 1, *Rows) };
}

} // namespace mozarina
