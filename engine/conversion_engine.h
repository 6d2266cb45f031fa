#pragma once

// The shrunk picture's size as the desktop program's surfaces take it
// (engine/row_count.h), and the glyphs measured for it (engine/glyph_scan.h).

#include "engine/glyph_scan.h"
#include "engine/row_count.h"

#include <QSize>
#include <cstdint>

namespace mozarina {

// The size the shrunk picture takes: `columns` wide, RowCount(...) high;
// 0 rows when there are no columns or the count exceeds kMaxResizedPixels.
QSize ResizedSize(std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH);

} // namespace mozarina
