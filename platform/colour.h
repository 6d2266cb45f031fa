#pragma once

#include <cstdint>

namespace mozarina {

// A colour as the drawing API speaks it: 0x00BBGGRR, red in the low byte.
using Colour = std::uint32_t;

// What a pixel read outside a surface yields.
inline constexpr Colour kNoPixel = 0xFFFFFFFFu;

constexpr Colour RGB(unsigned r, unsigned g, unsigned b)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr unsigned RedOf(Colour c) { return c & 0xFFu; }
constexpr unsigned GreenOf(Colour c) { return (c >> 8) & 0xFFu; }
constexpr unsigned BlueOf(Colour c) { return (c >> 16) & 0xFFu; }

// Qt keeps RGB32 pixels as 0xFFRRGGBB.
constexpr std::uint32_t ToQRgb(Colour c) { return 0xFF000000u | (RedOf(c) << 16) | (GreenOf(c) << 8) | BlueOf(c); }
constexpr Colour FromQRgb(std::uint32_t argb) { return RGB((argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu); }

} // namespace mozarina
