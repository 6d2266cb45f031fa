#pragma once

#include "platform/colour.h"
#include "platform/gdi.h"
#include "platform/raster_surface.h"

#include <array>
#include <cstdint>

namespace mozarina::frame_shadow {

// One sampled pixel: its channels as read, and the colour itself.
struct RgbSample {
    double Red = 0;
    double Green = 0;
    double Blue = 0;
    mozarina::Colour Colour = 0;
};

// The channels of a colour taken as a signed 32-bit value, so that the
// "no pixel" value 0xFFFFFFFF splits into red 255, green 0, blue 0.
RgbSample SplitColour(Colour value);

// Moves each channel of `from` towards `towards` by `part` steps of a
// `total`-th of their difference, the step truncated toward zero before it
// is multiplied. `total` must not be 0.
Colour BlendColour(Colour from, Colour towards, std::int16_t total, std::int16_t part);

// The shade next to the body: black blended towards the background.
Colour DarkestShade(Colour back, std::int16_t opacity);

// What the frame's paint hands over to its shadow.
struct ShadowInputs {
    Colour Back = 0xFFFFFF; // B
    std::int16_t Width = 0; // W, pixels
    std::int16_t Height = 0; // H, pixels
    std::int16_t Depth = 5; // D, at least 1
    std::int16_t Corner = 10; // Cd
    std::int16_t Opacity = 50;
    std::int32_t Style = 1; // 0 rounded, 1 square
};

// The D + 1 shadow rings in outline only, innermost and darkest first, and
// for the rounded style the corner smoothing. Leaves the pen at the last
// ring's shade and no brush.
void DrawShadow(gdi::DeviceContext& dc, const ShadowInputs& in);

// The neighbour of (x, y) above (0), right (1), below (2) or left (3), as
// the surface holds it now.
Colour NeighbourColour(const RasterSurface& surface, std::int16_t x, std::int16_t y, int index);

// Replaces every pixel of exactly the background colour in three corner
// areas of the shadow by the mean of its four neighbours, scanning column by
// column, each column top to bottom, so earlier replacements feed later
// means.
void SmoothShadowCorners(RasterSurface& surface, const ShadowInputs& in);

} // namespace mozarina::frame_shadow
