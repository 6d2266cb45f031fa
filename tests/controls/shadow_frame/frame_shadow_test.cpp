/*
 * Checks the shadow drawing from its arithmetic up to finished pixels, with expected values worked
 * out by hand. The first tests call the colour functions on tables of numbers: splitting into
 * channels, blending in steps, finding the darkest shade. The next ones let DrawShadow paint on a
 * raster surface through a device context and read single pixels back, so the shades they expect
 * build on that same truncating arithmetic. The last ones skip the rings and run
 * SmoothShadowCorners on an 8 x 8 surface prepared pixel by pixel, where exact means, rounding and
 * the order of replacement can be seen.
 */
#include "controls/shadow_frame/frame_shadow.h"

#include <gtest/gtest.h>

#include <vector>

namespace mozarina::frame_shadow {
namespace {

constexpr Colour Gray(unsigned level) { return RGB(level, level, level); }

TEST(FrameShadow, SplitColourTakesTheValueAsSigned)
{
    // Red is the lowest byte, so 0x123456 has red 0x56. As a signed number 0x80000005 is
    // -2147483643: divided by 256 it gives -8388607 and by 65536 it gives -32767, both with a low
    // byte of 1. Shifting the unsigned value instead would give green 0 and blue 128.
    const struct {
        Colour Value;
        double Red, Green, Blue;
    } cases[] = {
        { 0x000000, 0, 0, 0 }, { 0x123456, 0x56, 0x34, 0x12 }, { 0xFFFFFF, 255, 255, 255 },
        { kNoPixel, 255, 0, 0 }, // what a read outside the surface gives
        { 0x80000005, 5, 1, 1 }, // negative: the divisions truncate toward zero
    };
    for (const auto& c : cases) {
        const RgbSample s = SplitColour(c.Value);
        EXPECT_EQ(s.Red, c.Red) << std::hex << c.Value;
        EXPECT_EQ(s.Green, c.Green) << std::hex << c.Value;
        EXPECT_EQ(s.Blue, c.Blue) << std::hex << c.Value;
        EXPECT_EQ(s.Colour, c.Value);
    }
}

TEST(FrameShadow, BlendColourDividesBeforeItMultiplies)
{
    // The expected channel is From + (Towards - From) / Total * Part, in whole numbers. Going down
    // from 255 to 100 in 4 steps, -155 / 4 is -38, and 255 - 152 is 103; rounding down to -39
    // would give 99. With total 3 and part 2, red is 100 / 3 * 2 = 66. Part 0 has to return From
    // whatever the sign of the total.
    const struct {
        const char* Name;
        Colour From, Towards;
        std::int16_t Total, Part;
        Colour Expected;
    } cases[] = {
        { "part 0 returns from", RGB(10, 20, 30), RGB(200, 100, 0), 7, 0, RGB(10, 20, 30) },
        { "part 0 with a negative total", RGB(10, 20, 30), RGB(200, 100, 0), -3, 0, RGB(10, 20, 30) },
        { "whole steps: 155 / 5 = 31", Gray(100), Gray(255), 5, 5, Gray(255) },
        { "155 / 4 = 38 truncated, so 4 steps stop at 252", Gray(100), Gray(255), 4, 4, Gray(252) },
        { "downwards truncates toward zero too", Gray(255), Gray(100), 4, 4, Gray(103) },
        { "each channel on its own", RGB(0, 100, 200), RGB(100, 0, 200), 3, 2, RGB(66, 34, 200) },
        { "darkest shade on white at opacity 50", 0x000000, 0xFFFFFF, 100, 50, Gray(100) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlendColour(c.From, c.Towards, c.Total, c.Part), c.Expected) << c.Name;
}

TEST(FrameShadow, DarkestShade)
{
    // Each channel comes out as channel / 100 * (100 - opacity), with the division truncated
    // first. So 255 and 224 both count as 2 and give 100 at opacity 50, 180 counts as 1 and gives
    // 50, and a channel below 100 is black at any opacity.
    const struct {
        Colour Back;
        std::int16_t Opacity;
        Colour Expected;
    } cases[] = {
        { 0xFFFFFF, 0, Gray(200) }, // not white
        { 0xFFFFFF, 25, Gray(150) },
        { 0xFFFFFF, 50, Gray(100) },
        { 0xFFFFFF, 75, Gray(50) },
        { 0xFFFFFF, 100, Gray(0) },
        { 0xE0E0E0, 50, Gray(100) },
        { RGB(99, 60, 0), 0, Gray(0) }, // every channel below 100
        { RGB(99, 60, 0), 50, Gray(0) },
        { RGB(255, 99, 180), 50, RGB(100, 0, 50) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DarkestShade(c.Back, c.Opacity), c.Expected) << std::hex << c.Back << std::dec << " @" << c.Opacity;
}

// The rings alone, square style, read along the middle row: ring i's right
// edge lies in column W - D - 1 + i.
TEST(FrameShadow, RingShadesFromDarkestToBackground)
{
    // Each row holds Depth + 1 shades, ring 0 first, rising by (back - 100) / Depth truncated. At
    // depth 3 the step is 155 / 3 = 51, so the last ring stops at 253, short of the background; at
    // depth 5 the step is exactly 31 and it reaches 255.
    const struct {
        Colour Back;
        std::int16_t Depth;
        std::vector<unsigned> Grays;
    } cases[] = {
        { 0xFFFFFF, 2, { 100, 177, 254 } },
        { 0xFFFFFF, 3, { 100, 151, 202, 253 } },
        { 0xFFFFFF, 4, { 100, 138, 176, 214, 252 } },
        { 0xFFFFFF, 5, { 100, 131, 162, 193, 224, 255 } },
        { 0xFFFFFF, 10, { 100, 115, 130, 145, 160, 175, 190, 205, 220, 235, 250 } },
        { 0xE0E0E0, 5, { 100, 124, 148, 172, 196, 220 } },
    };
    for (const auto& c : cases) {
        const std::int16_t w = 100, h = 80;
        RasterSurface surface(w, h, c.Back);
        gdi::DeviceContext dc(surface);
        ShadowInputs in;
        in.Back = c.Back;
        in.Width = w;
        in.Height = h;
        in.Depth = c.Depth;
        in.Style = 1;
        DrawShadow(dc, in);
        std::vector<unsigned> right, bottom;
        // The bound is inclusive because there are Depth + 1 rings. At depth 5 the columns read
        // are 94 to 99 and the rows 74 to 79, so the last ring touches the surface's edge.
        for (int i = 0; i <= c.Depth; ++i) {
            right.push_back(RedOf(surface.GetPixel(w - c.Depth - 1 + i, h / 2)));
            bottom.push_back(RedOf(surface.GetPixel(w / 2, h - c.Depth - 1 + i)));
            // The vectors keep only the red byte; this compares the whole pixel, so a tint in
            // green or blue fails too.
            EXPECT_EQ(surface.GetPixel(w - c.Depth - 1 + i, h / 2), Gray(c.Grays[i]));
        }
        EXPECT_EQ(right, c.Grays) << "depth " << c.Depth;
        EXPECT_EQ(bottom, c.Grays) << "depth " << c.Depth;
        // Ring 0's top-left corner, and nothing outside the outermost ring.
        EXPECT_EQ(surface.GetPixel(2 * c.Depth, 2 * c.Depth), Gray(c.Grays[0]));
        EXPECT_EQ(surface.GetPixel(c.Depth - 1, h / 2), c.Back);
        EXPECT_EQ(surface.GetPixel(w / 2, c.Depth - 1), c.Back);
        EXPECT_FALSE(dc.Brush().has_value()) << "rings are outlines only";
    }
}

// Without a body over them, the background pixels just inside ring 0 lie in
// the corner area: the rounded style smooths them, the square one never.
TEST(FrameShadow, OnlyTheRoundedStyleSmooths)
{
    const struct {
        std::int32_t Style;
        bool Smoothed;
    } cases[] = { { 0, true }, { 1, false } };
    for (const auto& c : cases) {
        const std::int16_t w = 100, h = 80, d = 5;
        RasterSurface surface(w, h, 0xFFFFFF);
        gdi::DeviceContext dc(surface);
        // Back keeps its default here, which must match the white surface: smoothing replaces only
        // pixels of the background colour.
        ShadowInputs in;
        in.Width = w;
        in.Height = h;
        in.Depth = d;
        in.Corner = 10;
        in.Style = c.Style;
        DrawShadow(dc, in);
        // Column 93, one to the left of ring 0, whose gray 100 is the dark neighbour that pulls
        // the mean away from white.
        const Colour inside = surface.GetPixel(w - d - 2, h - 15);
        EXPECT_EQ(surface.GetPixel(w - d - 1, h - 15), Gray(100)) << "ring 0";
        EXPECT_EQ(inside != 0xFFFFFF, c.Smoothed) << "style " << c.Style << std::hex << " got " << inside;
    }
}

// Smoothing on an 8 x 8 surface whose corner area (Cd 2) is columns and rows
// 4..5; a depth of 20 puts the other two areas off the surface, except where
// a case wants them.
struct SmoothCase {
    const char* Name;
    std::int16_t Depth;
    Colour Fill;
    std::vector<std::pair<std::pair<int, int>, Colour>> Pixels; // set before
    // Only the pixels listed are checked, each against the surface as it stands after the whole
    // pass.
    std::vector<std::pair<std::pair<int, int>, Colour>> Expected;
};

TEST(FrameShadow, SmoothingReplacesBackgroundPixelsByTheirNeighboursMean)
{
    const Colour white = 0xFFFFFF;
    // The mean takes the four direct neighbours, not the diagonals or the pixel itself, and an
    // exact half goes to the even number: 2 / 4 gives 0 and 6 / 4 gives 2. In the first case (3,
    // 4) is white as well, but column 3 is outside the area, so it still counts as 255. Off the
    // surface, red is (150 + 255) / 4 = 101.25, giving 101, and green and blue are 150 / 4 = 37.5,
    // giving 38.
    const std::vector<SmoothCase> cases = {
        { "617 / 4 = 154.25 gives 154", 20, Gray(40),
            { { { 4, 4 }, white }, { { 4, 3 }, Gray(100) }, { { 5, 4 }, Gray(131) }, { { 4, 5 }, Gray(131) },
                { { 3, 4 }, Gray(255) } },
            { { { 4, 4 }, Gray(154) } } },
        { "a mean of 0.5 gives 0, 1.5 gives 2", 20, 0x000000,
            { { { 4, 4 }, white }, { { 4, 3 }, RGB(2, 6, 0) }, { { 5, 4 }, 0 }, { { 4, 5 }, 0 }, { { 3, 4 }, 0 } },
            { { { 4, 4 }, RGB(0, 2, 0) } } },
        { "1.25 gives 1, 1.75 gives 2", 20, 0x000000,
            { { { 4, 4 }, white }, { { 4, 3 }, RGB(5, 7, 0) }, { { 5, 4 }, 0 }, { { 4, 5 }, 0 }, { { 3, 4 }, 0 } },
            { { { 4, 4 }, RGB(1, 2, 0) } } },
        { "a pixel that is not the background stays", 20, Gray(40), { { { 4, 4 }, 0xFFFFFE } },
            { { { 4, 4 }, 0xFFFFFE } } },
        { "a background pixel among background stays", 20, white, {}, { { { 4, 4 }, white }, { { 5, 5 }, white } } },
        { "the pixel above already carries its replacement", 20, Gray(100),
            { { { 4, 4 }, white }, { { 4, 5 }, white } },
            // (300 + 255) / 4 = 138.75, then (139 + 300) / 4 = 109.75
            { { { 4, 4 }, Gray(139) }, { { 4, 5 }, Gray(110) } } },
        { "the pixel to the left already carries its replacement", 20, Gray(100),
            { { { 4, 4 }, white }, { { 5, 4 }, white } }, { { { 4, 4 }, Gray(139) }, { { 5, 4 }, Gray(110) } } },
        // Depth 2: the bottom band's area is columns 2..8, rows 4..5, so
        // (7, 4) has its right neighbour off the surface.
        { "a neighbour off the surface counts as red 255, green 0, blue 0", 2, Gray(50), { { { 7, 4 }, white } },
            { { { 7, 4 }, RGB(101, 38, 38) } } },
        { "outside the three areas nothing changes", 20, Gray(50), { { { 3, 3 }, white }, { { 6, 6 }, white } },
            { { { 3, 3 }, white }, { { 6, 6 }, white } } },
    };
    for (const SmoothCase& c : cases) {
        RasterSurface surface(8, 8, c.Fill);
        for (const auto& [at, colour] : c.Pixels)
            surface.SetPixel(at.first, at.second, colour);
        ShadowInputs in;
        in.Back = white;
        in.Width = 8;
        in.Height = 8;
        in.Depth = c.Depth;
        // The coordinates in the cases hold only for this corner depth and the 8 x 8 size;
        // changing either moves the areas.
        in.Corner = 2;
        in.Style = 0;
        SmoothShadowCorners(surface, in);
        for (const auto& [at, colour] : c.Expected)
            EXPECT_EQ(surface.GetPixel(at.first, at.second), colour)
                << c.Name << " at " << at.first << "," << at.second << std::hex << " got "
                << surface.GetPixel(at.first, at.second);
    }
}

TEST(FrameShadow, SmallCornerDepthSmoothsNothing)
{
    for (const std::int16_t corner : { std::int16_t { 0 }, std::int16_t { 1 } }) {
        RasterSurface surface(8, 8, 0xFFFFFF);
        // A black pixel gives its white neighbours a mean other than white. On a plain white
        // surface smoothing would change nothing, and the comparison would pass even if it ran.
        surface.SetPixel(5, 5, 0);
        ShadowInputs in;
        in.Width = 8;
        in.Height = 8;
        in.Depth = 2;
        in.Corner = corner;
        in.Style = 0;
        const QImage before = surface.Image();
        SmoothShadowCorners(surface, in);
        EXPECT_EQ(surface.Image(), before) << "corner depth " << corner;
    }
}

} // namespace
} // namespace mozarina::frame_shadow
