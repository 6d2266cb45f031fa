// Alpha composed over white, the same for every format.
#pragma once

#include "platform/pixels.h"

namespace mozarina {

// A pixel with straight (not premultiplied) alpha composed over white,
// exactly in integers, so that every format and every reader of one picture
// gives the same opaque pixel.
inline Argb OverWhite(unsigned r, unsigned g, unsigned b, unsigned a)
{
    if (a == 255)
        return MakeArgb(r, g, b);
    if (a == 0)
        return MakeArgb(255, 255, 255);
    auto mix = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return MakeArgb(mix(r), mix(g), mix(b));
}

} // namespace mozarina
