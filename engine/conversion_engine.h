#pragma once

// The art's sizes, and the glyphs measured for it (engine/glyph_scan.h).

#include "engine/glyph_scan.h"

#include <QSize>
#include <cstdint>

namespace mozarina {

// The program's own defaults for the width in characters and the font size.
inline constexpr std::int32_t kDefaultColumns = 128;
inline constexpr std::int32_t kDefaultFontSize = 5;

// The number of rows a picture of origW x origH pixels takes at `columns`
// characters in a cell of cellW x cellH pixels: origH / (origW / columns) /
// (cellH / cellW) in double precision, stored as a 32-bit float, then made
// whole pixels by rounding to nearest, ties to even. 0 when the sizes give
// no finite positive count.
std::int64_t RowCount(
    std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH);
// The same for a cell of any proportions (a terminal's, a ratio given).
std::int64_t RowCount(std::int32_t origW, std::int32_t origH, std::int32_t columns, double cellW, double cellH);

// The most pixels a shrunk picture may have (one character each): a very
// tall, thin picture would otherwise ask for gigabytes of text.
inline constexpr std::int64_t kMaxResizedPixels = std::int64_t(1) << 26;

// The size the shrunk picture takes: `columns` wide, RowCount(...) high;
// 0 rows when there are no columns or the count exceeds kMaxResizedPixels.
QSize ResizedSize(std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH);

} // namespace mozarina
