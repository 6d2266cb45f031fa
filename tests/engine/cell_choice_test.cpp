// The choice of each cell's character and colours: shapes found in a cell's
// pixels, flat cells kept as the tone lookup has them, two colours a cell,
// and the same art whatever the number of threads.

#include "engine/cell_choice.h"
#include "engine/qt_pixels.h"
#include "support/noisy_picture.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace mozarina {
namespace {

GlyphSet Measured(
    const std::vector<std::string>& characters, const QString& family = "DejaVu Sans Mono", int points = 12)
{
    RasterSurface cell;
    SetFont(cell, family, points);
    return MeasureGlyphs(cell, characters);
}

// The cells of one row of art for `picture`.
std::vector<ArtCell> Choose(const GlyphSet& set, const QImage& image, const CellStyle& style, int threads = 1)
{
    const Pixels picture = ViewOf(image);
    const CellChooser chooser(set, style, threads);
    std::vector<ArtCell> cells;
    int next = 0;
    chooser.Choose(picture, [&](int y, const ArtCell* row) {
        EXPECT_EQ(y, next++) << "rows in order";
        cells.insert(cells.end(), row, row + chooser.Columns(picture));
    });
    EXPECT_EQ(next, chooser.Rows(picture));
    return cells;
}

CellStyle ByShape()
{
    CellStyle style;
    style.Match = Matching::Shape;
    return style;
}

QImage WhiteCell(const GlyphSet& set, QRgb colour = qRgb(255, 255, 255))
{
    QImage image(set.CellW, set.CellH, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A black stroke from (x0, y0) to (x1, y1), in shares of the cell.
QImage Stroke(const GlyphSet& set, std::initializer_list<std::array<double, 4>> lines)
{
    QImage image = WhiteCell(set);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::FlatCap));
    const double w = set.CellW, h = set.CellH;
    for (const auto& l : lines)
        painter.drawLine(QPointF(l[0] * w, l[1] * h), QPointF(l[2] * w, l[3] * h));
    return image;
}

std::string Text(const GlyphSet& set, const ArtCell& cell) { return set.GlyphTable[size_t(cell.Glyph)].Text; }

TEST(ShapeMatching, LinesInACellPickAGlyphOfTheirShape)
{
    const GlyphSet ascii = Measured(AsciiCharacters());
    ASSERT_GT(ascii.CellW, 0);
    struct Case {
        const char* Name;
        QImage picture;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        { "vertical line", Stroke(ascii, { { 0.47, 0.15, 0.47, 1.0 } }), { "|" } },
        { "horizontal line", Stroke(ascii, { { 0.0, 0.97, 1.0, 0.97 } }), { "-", "_" } },
        { "short horizontal line", Stroke(ascii, { { 0.2, 0.55, 0.7, 0.55 } }), { "-", "_" } },
        { "rising diagonal", Stroke(ascii, { { 0.1, 0.9, 0.9, 0.15 } }), { "/" } },
        { "falling diagonal", Stroke(ascii, { { 0.1, 0.15, 0.9, 0.9 } }), { "\\" } },
        { "corner", Stroke(ascii, { { 0.15, 0.15, 0.15, 0.75 }, { 0.15, 0.75, 0.9, 0.75 } }), { "L" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<ArtCell> cells = Choose(ascii, c.picture, ByShape());
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_NE(std::find(c.Expected.begin(), c.Expected.end(), Text(ascii, cells[0])), c.Expected.end())
            << "picked \"" << Text(ascii, cells[0]) << "\"";
    }
}

TEST(ShapeMatching, DotsAndHalvesPickTheirSymbol)
{
    const GlyphSet braille = Measured(BrailleCharacters());
    const GlyphSet blocks = Measured(BlockCharacters());
    ASSERT_EQ(braille.GlyphTable.size(), 256u) << "every pattern drawn, from a fallback font if need be";
    ASSERT_EQ(blocks.GlyphTable.size(), 16u);

    // Each dot where the font draws it: the ink's centre in the pattern of
    // that dot alone (dot k is bit k - 1).
    QPointF dots[8];
    for (int dot = 0; dot < 8; ++dot) {
        const Glyph& single = braille.GlyphTable[size_t(1 << dot)];
        double x = 0, y = 0, ink = 0;
        for (int i = 0; i < braille.CellW * braille.CellH; ++i) {
            const double weight = 255 - single.Form[size_t(i)];
            x += weight * (i % braille.CellW + 0.5);
            y += weight * (i / braille.CellW + 0.5);
            ink += weight;
        }
        ASSERT_GT(ink, 0) << "dot " << dot + 1;
        dots[dot] = QPointF(x / ink, y / ink);
    }
    for (const int pattern : { 0x01, 0x47, 0xB8, 0x5A, 0xFF, 0x81 }) {
        SCOPED_TRACE(pattern);
        QImage picture = WhiteCell(braille);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        for (int dot = 0; dot < 8; ++dot)
            if (pattern & (1 << dot))
                painter.drawEllipse(dots[dot], braille.CellW / 4.5, braille.CellW / 4.5);
        painter.end();
        const std::vector<ArtCell> cells = Choose(braille, picture, ByShape());
        ASSERT_EQ(cells.size(), 1u);
        const char32_t expected = char32_t(0x2800 + pattern);
        EXPECT_EQ(Text(braille, cells[0]), QString::fromUcs4(&expected, 1).toStdString());
    }

    struct Half {
        QRect Black; // in the cell, of width and height 2 x 2
        const char* Expected;
    };
    for (const Half& half : { Half { { 0, 0, 2, 1 }, "\u2580" }, Half { { 0, 1, 2, 1 }, "\u2584" },
             Half { { 0, 0, 1, 2 }, "\u258C" }, Half { { 1, 0, 1, 2 }, "\u2590" } }) {
        SCOPED_TRACE(half.Expected);
        QImage picture = WhiteCell(blocks);
        QPainter painter(&picture);
        const int w = blocks.CellW, h = blocks.CellH;
        painter.fillRect(QRect(half.Black.x() * w / 2, half.Black.y() * h / 2, half.Black.width() * w / 2,
                             half.Black.height() * h / 2),
            Qt::black);
        painter.end();
        const std::vector<ArtCell> cells = Choose(blocks, picture, ByShape());
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(Text(blocks, cells[0]), half.Expected);
    }
}

TEST(ShapeMatching, AFlatCellKeepsTheToneCharacter)
{
    for (const auto& characters : { AsciiCharacters(), BlockCharacters() }) {
        const GlyphSet set = Measured(characters);
        for (const int level : { 0, 40, 97, 128, 181, 230, 255 }) {
            SCOPED_TRACE(level);
            const QRgb gray = qRgb(level, level, level);
            QImage onePixel(1, 1, QImage::Format_RGB32);
            onePixel.fill(gray);
            const std::vector<ArtCell> byTone = Choose(set, onePixel, CellStyle());
            const std::vector<ArtCell> byShape = Choose(set, WhiteCell(set, gray), ByShape());
            ASSERT_EQ(byShape.size(), 1u);
            EXPECT_EQ(byShape[0].Glyph, byTone[0].Glyph);
            EXPECT_EQ(byShape[0].Glyph, set.GrayLookup[size_t(level)]);
        }
    }
}

// Of characters the program picks itself the tone mode keeps the smoothest
// ramp; a flat cell by shape takes that ramp's character too.
TEST(ShapeMatching, AFlatCellKeepsTheSmoothRampsCharacter)
{
    RasterSurface surface;
    SetFont(surface, "DejaVu Sans Mono", 12);
    const GlyphSet set = MeasureGlyphs(surface, AsciiCharacters(), nullptr, ToneMeasure::Mean);
    GlyphSet ramp = set;
    KeepSmoothRamp(ramp, ToneSpread(ramp.CellH));
    CellStyle style = ByShape();
    style.SmoothFlats = true;
    int differs = 0; // levels where the whole set's lookup has another character
    for (int level = 0; level <= 255; level += 15) {
        SCOPED_TRACE(level);
        const QRgb gray = qRgb(level, level, level);
        const std::vector<ArtCell> byShape = Choose(set, WhiteCell(set, gray), style);
        ASSERT_EQ(byShape.size(), 1u);
        const std::string& expected = ramp.GlyphTable[size_t(ramp.GrayLookup[size_t(level)])].Text;
        EXPECT_EQ(Text(set, byShape[0]), expected);
        differs += set.GlyphTable[size_t(set.GrayLookup[size_t(level)])].Text != expected;
    }
    EXPECT_GT(differs, 0) << "the ramp is not the whole set";
}

// Cells of one tone whose faint detail leans each its own way (a slope of
// a few levels across or down, as noise leaves it) take one pattern, so
// that the area tiles evenly (a strong edge keeps its shape: the halves
// above).
TEST(ShapeMatching, FaintDetailTilesWithOnePatternOfItsTone)
{
    const GlyphSet blocks = Measured(BlockCharacters());
    const int w = blocks.CellW, h = blocks.CellH;
    struct Case {
        int Level; // the cells' mean: three, two and one quadrant's ink
        int Slope; // levels from one edge of a cell to the other
    };
    for (const Case c : { Case { 64, 16 }, Case { 128, 12 }, Case { 128, 24 }, Case { 191, 16 } }) {
        SCOPED_TRACE(testing::Message() << "level " << c.Level << ", slope " << c.Slope);
        // Four cells, sloping to the right, left, down and up.
        QImage picture(4 * w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 4 * w; ++x) {
                const double across = (x % w + 0.5) / w - 0.5, down = (y + 0.5) / h - 0.5;
                const double lean[4] = { across, -across, down, -down };
                const int v = c.Level + int(std::lround(c.Slope * lean[x / w]));
                picture.setPixel(x, y, qRgb(v, v, v));
            }
        const std::vector<ArtCell> cells = Choose(blocks, picture, ByShape());
        ASSERT_EQ(cells.size(), 4u);
        std::string drawn;
        for (const ArtCell& cell : cells)
            drawn += Text(blocks, cell);
        EXPECT_EQ(
            drawn, Text(blocks, cells[0]) + Text(blocks, cells[0]) + Text(blocks, cells[0]) + Text(blocks, cells[0]));
    }
}

// A pixel's gray by luma weighs green most and blue least; by the mean of
// the three, as the desktop program has it, alike.
TEST(CellChoice, GrayByLumaOrByTheMean)
{
    const GlyphSet set = Measured(AsciiCharacters());
    struct Case {
        QRgb Pixel;
        int Luma, Mean;
    };
    const Case cases[] = { { qRgb(0, 0, 255), 29, 85 }, { qRgb(0, 255, 0), 150, 85 }, { qRgb(255, 0, 0), 76, 85 },
        { qRgb(90, 90, 90), 90, 90 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Luma);
        QImage onePixel(1, 1, QImage::Format_RGB32);
        onePixel.fill(c.Pixel);
        CellStyle byLuma;
        byLuma.Luma = true;
        EXPECT_EQ(Choose(set, onePixel, byLuma).at(0).Glyph, set.GrayLookup[size_t(c.Luma)]);
        EXPECT_EQ(Choose(set, onePixel, CellStyle()).at(0).Glyph, set.GrayLookup[size_t(c.Mean)]);
    }
    // Blue beside green: apart by luma, so stretched; one level by the mean.
    QImage two(2, 1, QImage::Format_RGB32);
    two.setPixel(0, 0, qRgb(0, 0, 255));
    two.setPixel(1, 0, qRgb(0, 255, 0));
    const LevelMap byLuma = MakeLevelMap(ViewOf(two), true, std::nullopt, false, true);
    EXPECT_EQ(byLuma[29], 0);
    EXPECT_EQ(byLuma[150], 255);
    const LevelMap byMean = MakeLevelMap(ViewOf(two), true, std::nullopt, false, false);
    EXPECT_EQ(byMean[29], 29);
    EXPECT_EQ(byMean[150], 150);
}

TEST(CellColours, InkAndGroundOfAFilledCell)
{
    // By shape: the mean colours under the glyph's ink and outside it. (The
    // shapes are matched in gray, where this red and blue differ.)
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(40, 80, 255);
    const GlyphSet blocks = Measured(BlockCharacters());
    QImage picture = WhiteCell(blocks, blue);
    QPainter(&picture).fillRect(0, 0, blocks.CellW / 2, blocks.CellH, QColor(255, 0, 0));
    CellStyle style = ByShape();
    style.Colour = true;
    style.Fill = true;
    const ArtCell left = Choose(blocks, picture, style).at(0);
    EXPECT_TRUE(Text(blocks, left) == "\u258C" || Text(blocks, left) == "\u2590") << Text(blocks, left);
    const bool redInk = Text(blocks, left) == "\u258C";
    // Within what the glyph's anti-aliased edge mixes in.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 10 && std::abs(qGreen(a) - qGreen(b)) <= 10
            && std::abs(qBlue(a) - qBlue(b)) <= 10;
    };
    EXPECT_TRUE(near(left.Fore, redInk ? red : blue)) << std::hex << left.Fore;
    EXPECT_TRUE(near(left.Back, redInk ? blue : red)) << std::hex << left.Back;

    // A flat cell filled is its colour, nothing drawn on it.
    const ArtCell flat = Choose(blocks, WhiteCell(blocks, qRgb(90, 140, 60)), style).at(0);
    EXPECT_EQ(Text(blocks, flat), " ");
    EXPECT_EQ(flat.Fore, qRgb(90, 140, 60));
    EXPECT_EQ(flat.Back, qRgb(90, 140, 60));

    // By tone: the cell as a whole keeps the picture's colour, the ink
    // darker than the ground (lighter when inverted).
    const GlyphSet ascii = Measured(AsciiCharacters());
    for (const bool invert : { false, true })
        for (const QRgb colour : { qRgb(200, 120, 40), qRgb(10, 10, 10), qRgb(128, 128, 128), qRgb(250, 250, 250) }) {
            SCOPED_TRACE(testing::Message() << invert << " " << std::hex << colour);
            QImage onePixel(1, 1, QImage::Format_RGB32);
            onePixel.fill(colour);
            CellStyle tone;
            tone.Invert = invert;
            tone.Colour = true;
            tone.Fill = true;
            const ArtCell cell = Choose(ascii, onePixel, tone).at(0);
            const double ink = 1.0 - ascii.GlyphTable[size_t(cell.Glyph)].Mean / 255.0;
            for (const int shift : { 16, 8, 0 }) {
                auto channel = [&](QRgb c) { return int((c >> shift) & 0xFF); };
                const double mix = ink * channel(cell.Fore) + (1 - ink) * channel(cell.Back);
                EXPECT_NEAR(mix, channel(colour), 1.0);
                if (ink > 0.01 && ink < 0.99) {
                    EXPECT_TRUE(
                        invert ? channel(cell.Fore) >= channel(cell.Back) : channel(cell.Fore) <= channel(cell.Back));
                }
            }
        }
}

TEST(ShapeMatching, BandsOnManyThreadsChooseAsOneThread)
{
    const GlyphSet set = Measured(AsciiCharacters(), "DejaVu Sans Mono", 9);
    const QImage picture = NoisyPicture(set.CellW * 37, set.CellH * 151);
    CellStyle style = ByShape();
    style.Colour = true;
    style.Fill = true;
    const std::vector<ArtCell> one = Choose(set, picture, style, 1);
    const std::vector<ArtCell> many = Choose(set, picture, style, 7);
    ASSERT_EQ(one.size(), size_t(37 * 151));
    ASSERT_EQ(many.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(many[i].Glyph, one[i].Glyph) << "cell " << i;
        ASSERT_EQ(many[i].Fore, one[i].Fore) << "cell " << i;
        ASSERT_EQ(many[i].Back, one[i].Back) << "cell " << i;
    }
}

} // namespace
} // namespace mozarina
