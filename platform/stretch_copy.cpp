#include "raster_surface.h"

namespace mozarina {

// Placeholder: nearest pixel. To be replaced by area averaging.
bool RasterSurface::stretchCopy(int dx, int dy, int dw, int dh, const RasterSurface& source, int sx, int sy, int sw, int sh,
    std::uint32_t rop)
{
    if (rop != kSrcCopy || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return false;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            setPixel(dx + x, dy + y, source.getPixel(sx + x * sw / dw, sy + y * sh / dh));
    return true;
}

} // namespace mozarina
