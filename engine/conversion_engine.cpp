/*
 * Works out how many character rows keep a picture's proportions at a given width; the whole-pixel
 * overload and the size limit both rest on the floating-point count.
 */
#include "conversion_engine.h"

#include "platform/rounding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mozarina {

std::int64_t RowCount(
    std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH)
{
    return RowCount(origW, origH, columns, static_cast<double>(cellW), static_cast<double>(cellH));
}

std::int64_t RowCount(std::int32_t origW, std::int32_t origH, std::int32_t columns, double cellW, double cellH)
{
    // A 1920x1080 picture at 128 columns in 8x16 cells gives 1080 / 15 / 2 = 36 rows.
    const double rows = static_cast<double>(origH) / (static_cast<double>(origW) / columns) / (cellH / cellW);
    const float stored = static_cast<float>(rows);
    // A picture width of zero gives infinity or NaN above and ends here.
    if (!std::isfinite(stored) || stored <= 0.0f)
        return 0;
    const double whole = RoundHalfEven(stored);
    if (whole > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(whole);
}

QSize ResizedSize(std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH)
{
    if (columns <= 0)
        return QSize(std::max(columns, 0), 0);
    std::int64_t rows = RowCount(origW, origH, columns, cellW, cellH);
    // RowCount caps at the 32-bit maximum, so this product cannot overflow 64 bits.
    if (rows * columns > kMaxResizedPixels)
        rows = 0;
    return QSize(columns, static_cast<int>(rows));
}

} // namespace mozarina
