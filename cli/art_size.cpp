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
    return static_cast<int>(RowCount(height, width, rows, cellH, cellW));
}

} // namespace

CharCount ArtSize(int width, int height, const SizeRequest& request)
{
    const auto& [columns, rows, stretch, cellW, cellH] = request;
    if (columns && rows && stretch)
        return { *columns, *rows };
    if (!rows)
        return { columns.value_or(0), static_cast<int>(RowCount(width, height, columns.value_or(0), cellW, cellH)) };
    const int wide = std::max(ColumnsFor(width, height, *rows, cellW, cellH), 1);
    if (!columns)
        return { wide, *rows };
    if (wide <= *columns)
        return { wide, *rows };
    const int tall = static_cast<int>(RowCount(width, height, *columns, cellW, cellH));
    return { *columns, std::clamp(tall, 1, *rows) };
}

} // namespace mozarina
