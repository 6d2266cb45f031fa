/*
 * Paints a soft shadow as a run of nested outlines whose shades step from a dark tone towards the
 * background. DrawShadow works out the darkest tone once, and BlendColour derives each ring's
 * shade from it, so no ring depends on the one before. For the rounded style a last pass rereads
 * the finished pixels and fills background-coloured gaps from their neighbours, so it has to run
 * after the rings.
 */
#include "frame_shadow.h"

#include "platform/rounding.h"

#include <cassert>

namespace mozarina::frame_shadow {

namespace {

std::int16_t Add16(int a, int b) { return NarrowTo16(std::int64_t(a) + b); }

Colour FromChannels(std::int64_t red, std::int64_t green, std::int64_t blue)
{
    // Nothing is masked here, so each channel must already lie in 0..255; a red of 256 would come
    // out as one step of green.
    return static_cast<Colour>(static_cast<std::uint32_t>(red + 256 * green + 65536 * blue));
}

} // namespace

RgbSample SplitColour(Colour value)
{
    const auto v = static_cast<std::int32_t>(value);
    RgbSample s;
    s.Red = v & 255;
    // Division rather than a shift matters for negative values: -1 / 256 is 0, while -1 >> 8 stays
    // -1 and would give green 255.
    s.Green = (v / 256) & 255;
    s.Blue = (v / 65536) & 255;
    s.Colour = value;
    return s;
}

Colour BlendColour(Colour from, Colour towards, std::int16_t total, std::int16_t part)
{
    assert(total != 0);
    const RgbSample f = SplitColour(from);
    const RgbSample t = SplitColour(towards);
    auto channel = [&](double a, double b) {
        const auto d = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
        // Truncating before multiplying can stop short of the target: from 100 to 255 in 10 steps
        // q is -15, so part 10 ends at 250, while 5 steps give -31 and end exactly at 255.
        const std::int64_t q = d / total; // truncates toward zero
        return static_cast<std::int64_t>(a) - q * part;
    };
    return FromChannels(channel(f.Red, t.Red), channel(f.Green, t.Green), channel(f.Blue, t.Blue));
}

Colour DarkestShade(Colour back, std::int16_t opacity)
{
    // On white with opacity 50, q is -255 / 100 = -2, so each channel becomes 2 * 50 = 100.
    // Opacity 100 takes no steps and stays black.
    return BlendColour(0x000000, back, 100, NarrowTo16(100 - opacity));
}

void DrawShadow(gdi::DeviceContext& dc, const ShadowInputs& in)
{
    const Colour darkest = DarkestShade(in.Back, in.Opacity);
    dc.SelectBrush(std::nullopt);
    const std::int16_t d = in.Depth;
    // With width 100 and depth 5, ring 0 runs from 10 to 95 and ring 5 from 5 to 100. The depth is
    // also the divisor of the blend, so it must not be 0.
    for (std::int16_t i = 0; i <= d; ++i) {
        dc.SelectPen(BlendColour(darkest, in.Back, d, i));
        const std::int16_t left = Add16(2 * d, -i);
        const std::int16_t right = Add16(in.Width - d, i);
        const std::int16_t bottom = Add16(in.Height - d, i);
        if (in.Style == 1)
            gdi::Rectangle(dc, left, left, right, bottom);
        else
            gdi::RoundRect(dc, left, left, right, bottom, in.Corner, in.Corner);
    }
    if (in.Style == 0)
        SmoothShadowCorners(dc.Surface(), in);
}

Colour NeighbourColour(const RasterSurface& surface, std::int16_t x, std::int16_t y, int index)
{
    switch (index) {
    case 0:
        return surface.GetPixel(x, Add16(y, -1));
    case 1:
        return surface.GetPixel(Add16(x, 1), y);
    case 2:
        return surface.GetPixel(x, Add16(y, 1));
    default:
        return surface.GetPixel(Add16(x, -1), y);
    }
}

void SmoothShadowCorners(RasterSurface& surface, const ShadowInputs& in)
{
    struct Area {
        std::int16_t FirstColumn, LastColumn, FirstRow, LastRow;
    };
    const std::int16_t sw = in.Width;
    const std::int16_t sh = in.Height;
    const std::int16_t d = in.Depth;
    const std::int16_t twoCd = Add16(in.Corner, in.Corner);
    const std::int16_t fourD = NarrowTo16(4 * std::int64_t(d));
    // With width 100, corner 10 and depth 5, the two right-hand areas cover columns 80 to 97 and
    // the third covers columns 5 to 20. A corner of 0 or 1 leaves all three areas empty.
    const Area areas[3] = {
        { Add16(sw, -twoCd), Add16(sw, -3), Add16(sh, -twoCd), Add16(sh, -3) }, // bottom right corner
        { Add16(sw, -twoCd), Add16(sw, -3), d, fourD }, // top of the right band
        { d, fourD, Add16(sh, -twoCd), Add16(sh, -3) }, // left of the bottom band
    };
    std::array<RgbSample, 5> samples;
    for (const Area& area : areas) {
        for (int x = area.FirstColumn; x <= area.LastColumn; ++x) {
            for (int y = area.FirstRow; y <= area.LastRow; ++y) {
                if (surface.GetPixel(x, y) != in.Back)
                    continue;
                for (int index = 0; index < 4; ++index)
                    samples[index] = SplitColour(NeighbourColour(surface, std::int16_t(x), std::int16_t(y), index));
                samples[4].Red = (samples[1].Red + samples[0].Red + samples[2].Red + samples[3].Red) / 4;
                samples[4].Green = (samples[1].Green + samples[0].Green + samples[2].Green + samples[3].Green) / 4;
                samples[4].Blue = (samples[1].Blue + samples[0].Blue + samples[2].Blue + samples[3].Blue) / 4;
                samples[4].Colour = FromChannels(RoundHalfEvenToInt(samples[4].Red),
                    RoundHalfEvenToInt(samples[4].Green), RoundHalfEvenToInt(samples[4].Blue));
                surface.SetPixel(x, y, samples[4].Colour);
            }
        }
    }
}

} // namespace mozarina::frame_shadow
