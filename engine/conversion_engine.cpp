#include "conversion_engine.h"

#include <algorithm>

namespace mozarina {

QSize ResizedSize(std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH)
{
    if (columns <= 0)
        return QSize(std::max(columns, 0), 0);
    std::int64_t rows = RowCount(origW, origH, columns, cellW, cellH);
    if (rows * columns > kMaxResizedPixels)
        rows = 0;
    return QSize(columns, static_cast<int>(rows));
}

} // namespace mozarina
