#pragma once

// Helpers for pixel tests: surfaces printed as grids of hex colours or of
// marks, so a failing test shows what was drawn.

#include "platform/raster_surface.h"

#include <QString>
#include <functional>
#include <string>

namespace mozarina::testing {

// One character per pixel: '#' where `mark` holds, '.' elsewhere.
inline std::string MarkGrid(const RasterSurface& s, const std::function<bool(int, int)>& mark)
{
    std::string out;
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x)
            out += mark(x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}

// The colours of a block of pixels, one row a line.
inline std::string HexBlock(const RasterSurface& s, int left, int top, int right, int bottom)
{
    std::string out;
    for (int y = top; y < bottom; ++y) {
        out += "y=";
        out += std::to_string(y);
        out += ':';
        for (int x = left; x < right; ++x)
            out += QString::asprintf(" %06X", s.getPixel(x, y) & 0xFFFFFFu).toStdString();
        out += '\n';
    }
    return out;
}

} // namespace mozarina::testing
