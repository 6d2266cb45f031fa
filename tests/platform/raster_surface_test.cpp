/*
 * Checks a pixel surface and the scaling behind it, from single pixels up to whole photos. Small
 * pictures come from Grays, go through StretchCopy and are compared as text grids worked out by
 * hand. Larger ones come from Noise and are compared pixel for pixel with ReferenceStretch, which
 * computes the same area mean slowly but exactly. The last test drives StretchRows row by row and
 * holds its output against StretchCopy, so one run, threads and bands must all agree to the bit.
 */
#include "platform/raster_surface.h"
#include "platform/stretch_copy.h"
#include "support/pixel_grid.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace mozarina {
namespace {

// One gray value per pixel, row by row.
RasterSurface Grays(int w, int h, std::initializer_list<int> values)
{
    // Value number i lands in column i % w and row i / w: with w = 2 the third value (i = 2) goes
    // to (0, 1).
    RasterSurface s(w, h);
    int i = 0;
    for (int v : values) {
        s.SetPixel(i % w, i / w, RGB(v, v, v));
        ++i;
    }
    return s;
}

// The red channel of each pixel, enough for the grays used here.
std::string Grid(const RasterSurface& s) { return test_support::ValueGrid(s, RedOf); }

TEST(RasterSurface, ReadsOutsideGiveNoPixelAndHidingKeepsTheImage)
{
    RasterSurface s(4, 3, 0x123456);
    s.SetPixel(3, 2, 0x00FF00);
    EXPECT_EQ(s.GetPixel(3, 2), 0x00FF00u);
    EXPECT_EQ(s.GetPixel(4, 0), kNoPixel) << "one column right of the drawing area";
    EXPECT_EQ(s.GetPixel(0, 3), kNoPixel);
    EXPECT_EQ(s.GetPixel(-1, 0), kNoPixel);
    // Hiding must change neither the stored pixels nor the bounds, so the written pixel, the fill
    // and the column past the edge answer as before.
    s.SetVisible(false);
    EXPECT_EQ(s.GetPixel(3, 2), 0x00FF00u);
    EXPECT_EQ(s.GetPixel(0, 0), 0x123456u);
    EXPECT_EQ(s.GetPixel(4, 0), kNoPixel);
}

TEST(RasterSurface, ResizeKeepsTheOverlapAndClearFillsAndRewinds)
{
    RasterSurface s(2, 2, 0xFFFFFF);
    s.SetPixel(1, 1, 0x000000);
    // Set after the first fill, so the new colour shows only where growing adds pixels: (1, 1)
    // lies in both sizes and keeps its black, (2, 2) is new.
    s.SetBackColor(0x0000FF);
    s.SetSize(3, 3);
    EXPECT_EQ(s.GetPixel(1, 1), 0x000000u);
    EXPECT_EQ(s.GetPixel(2, 2), 0x0000FFu);
    // A position other than the origin, or the zeros after Clear would prove nothing.
    s.SetTextPosition(5, 7);
    s.Clear();
    EXPECT_EQ(s.GetPixel(1, 1), 0x0000FFu);
    EXPECT_EQ(s.CurrentX(), 0);
    EXPECT_EQ(s.CurrentY(), 0);
    // A negative width ends up as 0.
    s.SetSize(-3, 2);
    EXPECT_EQ(s.Width(), 0);
}

TEST(RasterSurface, WorksAt96DotsPerInch)
{
    // Qt turns point sizes into pixels by the logical resolution of the image painted on: 12
    // points are 16 pixels at 96 dpi. Another value would change the size of such text.
    const RasterSurface s(10, 10);
    EXPECT_EQ(s.Image().logicalDpiX(), 96);
    EXPECT_EQ(s.Image().logicalDpiY(), 96);
}

TEST(RasterSurface, CrLfStartsTheNextLineAtTheLeftEdge)
{
    RasterSurface s(60, 60, 0xFFFFFF);
    s.SetFontName("Lucida Console");
    s.SetFontSize(12);
    s.SetForeColor(0x0000FF);
    s.SetTextPosition(20, 0);
    s.DrawText("##\r\n##");
    // The text holds one line break, yet the position is two lines down: DrawText ends its last
    // line as well, which is also why CurrentX is 0.
    const int lineHeight = s.CurrentY() / 2;
    // Stops here on 0, because the empty boxes below would let the checks for missing ink pass
    // unseen.
    ASSERT_GT(lineHeight, 0);
    EXPECT_EQ(s.CurrentX(), 0);
    // Ink of the first line right of x = 20, of the second from the left edge.
    auto inkIn = [&](int x0, int x1, int y0, int y1) {
        // The right and bottom bounds are excluded, so adjoining boxes share no pixel. Even a
        // faintly blended edge counts as ink.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (s.GetPixel(x, y) != 0xFFFFFFu)
                    return true;
        return false;
    };
    EXPECT_FALSE(inkIn(0, 20, 0, lineHeight));
    EXPECT_TRUE(inkIn(20, 60, 0, lineHeight));
    // Ink within 8 pixels of the edge tells a return to column 0 from a return to the starting
    // column 20.
    EXPECT_TRUE(inkIn(0, 8, lineHeight, 2 * lineHeight));
    EXPECT_EQ(s.GetPixel(0, 2 * lineHeight + 1), 0xFFFFFFu);
    // Ink in the foreground colour (red, blended into white at the edges).
    bool strong = false;
    for (int y = 0; y < 2 * lineHeight; ++y)
        for (int x = 0; x < 60; ++x) {
            const Colour p = s.GetPixel(x, y);
            // Red sits in the low byte, so 0x0000FF and white both have red 255 and no blend of
            // them can lower it. Green falls from 255 towards 0 as the ink gets denser; below 128
            // the ink outweighs the paper.
            EXPECT_EQ(RedOf(p), 255u) << x << "," << y;
            strong = strong || GreenOf(p) < 128;
        }
    EXPECT_TRUE(strong);
}

TEST(StretchCopy, AveragesAndMixesByCoveredArea)
{
    // The whole of Source is stretched to Dw by Dh. Expected lists the red channel, each row
    // closed by a newline.
    struct Case {
        const char* Name;
        RasterSurface Source;
        int Dw, Dh;
        const char* Expected;
    };
    // The mean is rounded to the nearest integer, halves upwards. 2x2 to 1 gives 555 / 4 = 138.75,
    // so 139; the middle of 2 to 3 is half 0 and half 255, 127.5, so 128. In 5 to 2 each pixel
    // covers 2.5: (0 + 50 + 100 / 2) / 2.5 = 40 and (100 / 2 + 150 + 200) / 2.5 = 160.
    const Case cases[] = {
        // Each destination pixel covers 1.5 source pixels: (0 + 90 / 2) / 1.5
        // and (90 / 2 + 255) / 1.5.
        { "3 to 2 across", Grays(3, 1, { 0, 90, 255 }), 2, 1, "30 200\n" },
        { "3 to 2 down", Grays(1, 3, { 0, 90, 255 }), 1, 2, "30\n200\n" },
        { "2x2 to 1", Grays(2, 2, { 0, 100, 200, 255 }), 1, 1, "139\n" },
        { "a half rounds up", Grays(2, 1, { 0, 1 }), 1, 1, "1\n" },
        { "identity", Grays(3, 2, { 1, 2, 3, 4, 5, 6 }), 3, 2, "1 2 3\n4 5 6\n" },
        // Enlarging by a whole factor replicates; a pixel straddling a
        // boundary mixes its two neighbours by covered length.
        { "2 to 4 replicates", Grays(2, 1, { 10, 250 }), 4, 1, "10 10 250 250\n" },
        { "2 to 3 mixes the middle", Grays(2, 1, { 0, 255 }), 3, 1, "0 128 255\n" },
        { "1 to 2x2", Grays(1, 1, { 77 }), 2, 2, "77 77\n77 77\n" },
        { "5 to 2", Grays(5, 1, { 0, 50, 100, 150, 200 }), 2, 1, "40 160\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RasterSurface dest(c.Dw, c.Dh, 0x00FF00);
        ASSERT_TRUE(dest.StretchCopy(0, 0, c.Dw, c.Dh, c.Source, 0, 0, c.Source.Width(), c.Source.Height()));
        EXPECT_GRID_EQ(c.Expected, Grid(dest));
    }
}

TEST(StretchCopy, ChannelsStayApart)
{
    RasterSurface source(2, 1);
    source.SetPixel(0, 0, RGB(255, 0, 10));
    source.SetPixel(1, 0, RGB(0, 255, 31));
    RasterSurface dest(1, 1);
    ASSERT_TRUE(dest.StretchCopy(0, 0, 1, 1, source, 0, 0, 2, 1));
    // Red and green are each 255 / 2 = 127.5, rounded to 128, and blue is 41 / 2 = 20.5, rounded
    // to 21. A carry from one channel into its neighbour would shift these values.
    EXPECT_EQ(dest.GetPixel(0, 0), RGB(128, 128, 21));
}

TEST(StretchCopy, LongRunsOfWhiteStayWhite)
{
    // Whole pixels between the partial ones are summed in packed 16-bit
    // fields; a run longer than 256 must not overflow them.
    const RasterSurface source(3001, 3, 0xFFFFFF);
    // Each destination pixel covers 1500.5 source columns, while 16 bits hold at most 65535 / 255
    // = 257 white values.
    RasterSurface dest(2, 1);
    ASSERT_TRUE(dest.StretchCopy(0, 0, 2, 1, source, 0, 0, 3001, 3));
    EXPECT_EQ(dest.GetPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(dest.GetPixel(1, 0), 0xFFFFFFu);
    // So are the rows that fall whole into one destination row, pixel by
    // pixel, before their columns are summed.
    const RasterSurface tall(3, 3001, 0xFFFFFF);
    RasterSurface down(2, 2);
    ASSERT_TRUE(down.StretchCopy(0, 0, 2, 2, tall, 0, 0, 3, 3001));
    EXPECT_GRID_EQ("255 255\n255 255\n", Grid(down));
}

TEST(StretchCopy, RectanglesOffsetsAndClipping)
{
    const RasterSurface source = Grays(4, 1, { 10, 20, 30, 40 });
    RasterSurface dest(3, 2, 0x000000);
    // Source columns 1..2 into destination columns 1..2 of row 1.
    ASSERT_TRUE(dest.StretchCopy(1, 1, 2, 1, source, 1, 0, 2, 1));
    // The sizes match, so nothing is mixed, and pixels outside the target rectangle keep their
    // black.
    EXPECT_GRID_EQ("0 0 0\n0 20 30\n", Grid(dest));
    // Partly outside the destination: only the inside is written.
    ASSERT_TRUE(dest.StretchCopy(-1, 0, 4, 1, source, 0, 0, 4, 1));
    // Clipping drops columns without rescaling the rest: the 10 would land on column -1 and is
    // lost, the 20 lands on column 0. Row 1 still shows the first copy.
    EXPECT_GRID_EQ("20 30 40\n0 20 30\n", Grid(dest));
}

TEST(StretchCopy, RefusesWhatItCannotCopy)
{
    const RasterSurface source(4, 4);
    RasterSurface dest(2, 2, 0x000000);
    EXPECT_FALSE(dest.StretchCopy(0, 0, 2, 2, source, 0, 0, 4, 4, 0x00EE0086)) << "other raster operation";
    EXPECT_FALSE(dest.StretchCopy(0, 0, 0, 2, source, 0, 0, 4, 4));
    EXPECT_FALSE(dest.StretchCopy(0, 0, 2, 2, source, 0, 0, 0, 4));
    // Columns 1..4 are asked for and the last is 3. Unlike the destination rectangle, the source
    // rectangle is refused rather than clipped.
    EXPECT_FALSE(dest.StretchCopy(0, 0, 2, 2, source, 1, 0, 4, 4)) << "source rectangle beyond the picture";
    EXPECT_FALSE(dest.StretchCopy(0, 0, 2, 2, source, -1, 0, 2, 2));
    EXPECT_EQ(dest.GetPixel(0, 0), 0x000000u);
}

TEST(StretchCopy, WithinOneSurfaceReadsTheOldPixels)
{
    RasterSurface s = Grays(4, 1, { 0, 100, 200, 255 });
    // Source and target overlap by two columns. Copying in place from left to right would read
    // column 1 after the 0 was written there and spread that 0 along the row.
    ASSERT_TRUE(s.StretchCopy(1, 0, 3, 1, s, 0, 0, 3, 1));
    EXPECT_GRID_EQ("0 0 100 200\n", Grid(s));
}

// The mean over the covered area computed the plain way, pixel against
// pixel, in exact integers.
QImage ReferenceStretch(const QImage& src, int dw, int dh)
{
    const int sw = src.width(), sh = src.height();
    QImage out(dw, dh, QImage::Format_RGB32);
    // Length shared by two spans, or 0 when they lie apart and the difference would be negative.
    auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
        return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            std::int64_t sum[3] = {};
            for (int j = 0; j < sh; ++j) {
                // Both pictures are laid on one axis of sh * dh units, where a destination row is
                // sh long and a source row dh, so every border is an integer. From 3 to 2,
                // destination pixel 0 spans 0..3 and the source pixels 0..2 and 2..4, with weights
                // 2 and 1: (2 * 0 + 1 * 90) / 3 = 30.
                const std::int64_t wy = overlap(
                    std::int64_t(y) * sh, std::int64_t(y + 1) * sh, std::int64_t(j) * dh, std::int64_t(j + 1) * dh);
                if (!wy)
                    continue;
                for (int i = 0; i < sw; ++i) {
                    const std::int64_t wx = overlap(
                        std::int64_t(x) * sw, std::int64_t(x + 1) * sw, std::int64_t(i) * dw, std::int64_t(i + 1) * dw);
                    const QRgb p = src.pixel(i, j);
                    sum[0] += wx * wy * qRed(p);
                    sum[1] += wx * wy * qGreen(p);
                    sum[2] += wx * wy * qBlue(p);
                }
            }
            // The weights of one destination pixel add up to its own area, sw * sh. Adding half of
            // that before the division rounds to nearest, halves up.
            const std::int64_t total = std::int64_t(sw) * sh;
            out.setPixel(x, y,
                qRgb(int((sum[0] + total / 2) / total), int((sum[1] + total / 2) / total),
                    int((sum[2] + total / 2) / total)));
        }
    return out;
}

RasterSurface Noise(int w, int h, unsigned seed)
{
    // A fixed seed gives the same picture in every run, so a failure can be repeated.
    RasterSurface s(w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        // Writes whole pixels straight into the image, which holds only while it stores 32 bits
        // per pixel. Format_RGB32 wants the top byte at 0xFF.
        QRgb* row = reinterpret_cast<QRgb*>(s.Image().scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return s;
}

TEST(StretchCopy, MatchesThePlainAreaMean)
{
    // The tall picture puts up to 601 rows into one destination row; the
    // photo is shrunk as a batch of photos is, most rows whole in one
    // destination row and about one in eleven straddling two.
    const RasterSurface wide = Noise(97, 61, 1), tall = Noise(37, 601, 3), photo = Noise(640, 480, 4);
    // The sizes shrink, keep or enlarge each direction independently: 97x61 to 300x2 widens while
    // it flattens.
    const struct {
        const RasterSurface& Source;
        QSize Size;
    } cases[] = { { wide, { 13, 7 } }, { wide, { 1, 1 } }, { wide, { 97, 61 } }, { wide, { 50, 61 } },
        { wide, { 97, 5 } }, { wide, { 200, 150 } }, { wide, { 300, 2 } }, { tall, { 5, 1 } }, { tall, { 5, 2 } },
        { tall, { 37, 3 } }, { tall, { 4, 7 } }, { tall, { 40, 600 } }, { tall, { 40, 599 } }, { tall, { 3, 301 } },
        { wide, { 13, 200 } }, { photo, { 100, 43 } } };
    for (const auto& c : cases) {
        const QSize& size = c.Size;
        SCOPED_TRACE(std::to_string(c.Source.Width()) + "x" + std::to_string(c.Source.Height()) + " to "
            + std::to_string(size.width()) + "x" + std::to_string(size.height()));
        RasterSurface dest(size.width(), size.height());
        ASSERT_TRUE(
            dest.StretchCopy(0, 0, size.width(), size.height(), c.Source, 0, 0, c.Source.Width(), c.Source.Height()));
        // Equality has no tolerance, so a change in rounding by one step in one channel fails
        // here.
        EXPECT_EQ(dest.Image(), ReferenceStretch(c.Source.Image(), size.width(), size.height()));
    }
}

TEST(StretchRows, BandsAndThreadsGiveTheRowsOfOneRun)
{
    // Large enough for the stretch copy to split the rows over threads.
    const RasterSurface source = Noise(2111, 1003, 2);
    const int dw = 300, dh = 171;
    QImage whole(dw, dh, QImage::Format_RGB32);
    // Without a band it yields all dh rows. Source rows go in from top to bottom, and about 5.9 of
    // them make up one destination row.
    StretchRows one(source.Width(), source.Height(), dw, dh);
    for (int y = 0; y < source.Height(); ++y)
        one.AddRow(reinterpret_cast<const QRgb*>(source.Image().constScanLine(y)), [&](int row, const QRgb* pixels) {
            std::copy_n(pixels, dw, reinterpret_cast<QRgb*>(whole.scanLine(row)));
        });

    RasterSurface threaded(dw, dh);
    ASSERT_TRUE(threaded.StretchCopy(0, 0, dw, dh, source, 0, 0, source.Width(), source.Height()));
    EXPECT_EQ(threaded.Image(), whole);

    // Bands cut anywhere, fed only the source rows they ask for.
    QImage banded(dw, dh, QImage::Format_RGB32);
    // Zeroed, so that a row no band delivers differs from the noise.
    banded.fill(0);
    // Neighbouring entries form half-open bands, among them single rows at the top, inside and at
    // the bottom.
    const int cuts[] = { 0, 1, 50, 51, 170, 171 };
    for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
        StretchRows band(source.Width(), source.Height(), dw, dh, cuts[k], cuts[k + 1]);
        // Neighbouring bands can need the same source row: destination row 1 begins at 1003 / 171
        // = 5.87, so source row 5 counts for the bands on both sides of that cut.
        for (int y = band.FirstSourceRow(); y < band.EndSourceRow(); ++y)
            band.AddRow(
                reinterpret_cast<const QRgb*>(source.Image().constScanLine(y)), [&](int row, const QRgb* pixels) {
                    EXPECT_GE(row, cuts[k]);
                    EXPECT_LT(row, cuts[k + 1]);
                    std::copy_n(pixels, dw, reinterpret_cast<QRgb*>(banded.scanLine(row)));
                });
    }
    EXPECT_EQ(banded, whole);
}

} // namespace
} // namespace mozarina
