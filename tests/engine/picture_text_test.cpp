/*
 * Checks the path from pixel to text one stage at a time, then as a whole: a colour gives a gray
 * level, the picture's size and the cell give the row count, and each pixel of the shrunk picture
 * gives one character. LetterEngine supplies a lookup whose letters reveal the level they came
 * from, so the expected strings can be worked out by hand. The later tests run the full
 * conversion, checking its sizes, its refusals, the averaging and that the source picture is not
 * copied.
 */
#include "engine/conversion_engine.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"
#include "platform/cp932.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace mozarina {
namespace {

TEST(GrayLevel, RoundedMeanOfTheChannels)
{
    struct Case {
        std::int32_t Colour;
        std::int32_t Level;
    };
    // Red is the low byte, so 0x0000FF is pure red: 255 / 3 = 85. The mean is rounded, not cut:
    // 0x000002 gives 0.67, so 1, while 0x000001 gives 0.33, so 0.
    const Case cases[] = {
        { 0xFFFFFF, 255 }, { 0x000000, 0 }, { 0x0000FF, 85 }, // pure red
        { 0x00FF00, 85 }, { 0xFF0000, 85 }, { 0x808080, 128 }, { 0x000001, 0 }, { 0x000002, 1 }, { 0x010101, 1 },
        { 0xFEFFFF, 255 }, { -1, 0 }, // 0xFFFFFFFF, a pixel that cannot be read: black
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrayLevel(c.Colour), c.Level) << std::hex << c.Colour;
    // Packs the same value into all three channels; a gray must come back as its own level, with
    // no rounding drift.
    for (std::int32_t v = 0; v <= 255; ++v)
        EXPECT_EQ(GrayLevel(v | v << 8 | v << 16), v);
}

TEST(RowCount, KeepsTheProportionsInTheCell)
{
    struct Case {
        const char* Name;
        std::int32_t OrigW, OrigH, Columns, CellW, CellH;
        std::int64_t Rows;
    };
    // Rows are OrigH * Columns / OrigW * CellW / CellH. In the first case 480 * 128 / 640 = 96,
    // and 96 * 7 / 12 = 56; the cell ratio makes up for characters being taller than wide. Zero or
    // negative input must give 0 rows rather than divide by zero.
    const Case cases[] = {
        { "640x480, 128 columns, 7x12 cell", 640, 480, 128, 7, 12, 56 },
        { "square cell keeps the shape", 100, 50, 10, 1, 1, 5 },
        { "2.5 rounds to even 2", 256, 5, 128, 1, 1, 2 },
        { "3.5 rounds to even 4", 256, 7, 128, 1, 1, 4 },
        { "2.6 rounds up", 10, 26, 1, 1, 1, 3 },
        // 2.500000025 in double is 2.5 as a float, which rounds to 2.
        { "rounded to float first", 2, 5, 1, 100000000, 99999999, 2 },
        { "very flat picture gives 0", 10000, 1, 128, 7, 12, 0 },
        { "no columns", 640, 480, 0, 7, 12, 0 },
        { "negative columns", 640, 480, -5, 7, 12, 0 },
        { "empty cell width", 640, 480, 128, 0, 12, 0 },
        { "empty cell", 640, 480, 128, 0, 0, 0 },
        { "empty picture", 0, 0, 128, 7, 12, 0 },
        { "narrow picture enlarged", 10, 10, 128, 7, 12, 75 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowCount(c.OrigW, c.OrigH, c.Columns, c.CellW, c.CellH), c.Rows) << c.Name;
}

TEST(ResizedSize, RefusesMoreThanTheCap)
{
    EXPECT_EQ(ResizedSize(640, 480, 128, 7, 12), QSize(128, 56));
    // 1 x 1000000 at 4096 columns would be billions of characters.
    EXPECT_EQ(ResizedSize(1, 1000000, 4096, 7, 12).height(), 0);
    // Only the height drops to 0 on a refusal; the width still holds the columns asked for.
    // Callers must therefore test the height.
    EXPECT_EQ(ResizedSize(1, 1000000, 4096, 7, 12).width(), 4096);
    EXPECT_EQ(ResizedSize(640, 480, 0, 7, 12), QSize(0, 0));
}

// An engine whose lookup gives code 'a' + level / 16 (letters a..p), with
// a few levels pointed at special codes.
GlyphSet LetterEngine()
{
    GlyphSet e;
    for (const std::string& c : CodeTableCandidates().Characters)
        e.GlyphTable.push_back({ c });
    // Fills all 256 levels, 16 to a letter: 0 to 15 give a, 85 gives f, 128 gives i and 240 to 255
    // give p.
    for (int level = 0; level <= 255; ++level)
        e.GrayLookup[level] = 'a' + level / 16;
    e.CellW = 7;
    e.CellH = 12;
    return e;
}

std::vector<std::string> Rows(const std::string& text)
{
    // Splits at CR LF without dropping empty pieces, so a trailing line break would add an empty
    // last row and upset the row counts compared below.
    std::vector<std::string> rows;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        // On the last row end is npos; the huge count that results is clamped by substr to the
        // rest of the text.
        rows.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return rows;
        start = end + 2;
    }
}

TEST(PictureToText, OneCharacterPerPixelRowsJoinedByCrLf)
{
    const GlyphSet e = LetterEngine();
    RasterSurface surface(3, 2, 0xFFFFFF);
    surface.SetPixel(0, 0, 0x000000); // level 0: a
    surface.SetPixel(1, 0, 0x0000FF); // pure red, level 85: f
    surface.SetPixel(2, 1, 0x202020); // level 32: c
    EXPECT_EQ(PictureToText(ViewOf(surface.Image()), e), "afp\r\nppc");
}

TEST(PictureToText, EmptyCodesLeaveSpacesAndKatakanaIsWritten)
{
    GlyphSet e = LetterEngine();
    // Codes that draw nothing must still take up a column, or the rest of the row would shift
    // left. White, black and mid gray therefore give space, katakana, space.
    e.GrayLookup[255] = 31; // draws nothing
    e.GrayLookup[0] = 0xB1; // half-width katakana a, U+FF71
    e.GrayLookup[128] = 0x81; // a lead byte: nothing
    RasterSurface surface(3, 1, 0xFFFFFF);
    surface.SetPixel(1, 0, 0x000000);
    surface.SetPixel(2, 0, 0x808080);
    const std::optional<std::string> text = PictureToText(ViewOf(surface.Image()), e);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, " \xEF\xBD\xB1 ");
    EXPECT_TRUE(IsValidUtf8(*text));
}

TEST(PictureToText, NoRowsOrNoColumnsGiveNoText)
{
    const GlyphSet e = LetterEngine();
    EXPECT_FALSE(PictureToText(ViewOf(RasterSurface(0, 0).Image()), e));
    EXPECT_FALSE(PictureToText(ViewOf(RasterSurface(5, 0).Image()), e));
    EXPECT_FALSE(PictureToText(ViewOf(RasterSurface(0, 5).Image()), e));
}

TEST(ConvertIntoSurfaces, SizesShrinksAndWrites)
{
    struct Case {
        const char* Name;
        int W, H;
        Colour Fill;
        int Columns;
        int Rows;
        char Expected;
    };
    const Case cases[] = {
        { "640x480 white", 640, 480, 0xFFFFFF, 128, 56, 'p' },
        { "640x480 black", 640, 480, 0x000000, 128, 56, 'a' },
        { "640x480 pure red", 640, 480, 0x0000FF, 128, 56, 'f' },
        { "narrower than the columns is enlarged", 10, 10, 0x808080, 128, 75, 'i' },
        { "one row", 1000, 10, 0xFFFFFF, 100, 1, 'p' },
    };
    const GlyphSet e = LetterEngine();
    const RasterSurface cell(7, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const RasterSurface original(c.W, c.H, c.Fill);
        // Starts at a size no case expects, and the text starts non-empty, so both have to be
        // replaced by the conversion.
        RasterSurface resized(3, 3);
        std::string text = "before";
        ASSERT_TRUE(ConvertIntoSurfaces(e, original, cell, resized, c.Columns, text));
        EXPECT_EQ(resized.Width(), c.Columns);
        EXPECT_EQ(resized.Height(), c.Rows);
        const std::vector<std::string> rows = Rows(text);
        ASSERT_EQ(rows.size(), size_t(c.Rows));
        // A uniform fill must stay uniform through the resize, edges included: mid gray is 128 /
        // 16 = 8, the letter i, in every column.
        for (const std::string& row : rows)
            EXPECT_EQ(row, std::string(size_t(c.Columns), c.Expected));
        EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    }
}

TEST(ConvertIntoSurfaces, NoRowsKeepsThePreviousText)
{
    const GlyphSet e = LetterEngine();
    const RasterSurface cell(7, 12);
    RasterSurface resized(3, 3);
    std::string text = "previous";
    // 128 / 10000 * 7 / 12 is about 0.007, which rounds to 0 rows.
    EXPECT_FALSE(ConvertIntoSurfaces(e, RasterSurface(10000, 1), cell, resized, 128, text)) << "too flat";
    EXPECT_FALSE(ConvertIntoSurfaces(e, RasterSurface(1, 100000), cell, resized, 4096, text)) << "too tall";
    EXPECT_FALSE(ConvertIntoSurfaces(e, RasterSurface(640, 480), cell, resized, 0, text)) << "no columns";
    // The engine still has its 7 x 12 cell here, so the refusal shows that the cell surface passed
    // in decides the size.
    EXPECT_FALSE(ConvertIntoSurfaces(e, RasterSurface(640, 480), RasterSurface(), resized, 128, text)) << "no cell";
    EXPECT_EQ(text, "previous");
}

TEST(ConvertIntoSurfaces, ShrinkingAveragesTheCellsArea)
{
    // Columns of black and white one pixel wide average to mid gray: a
    // character stands for the mean lightness of its area, not for one
    // pixel that happens to be sampled.
    const GlyphSet e = LetterEngine();
    const RasterSurface cell(1, 1);
    RasterSurface original(64, 8, 0xFFFFFF);
    // Blackens the even columns. Each of the 8 result pixels covers 8 x 8 source pixels, half of
    // them black: the mean 127.5 becomes 0x80, level 128, letter i. Sampling single pixels would
    // give a or p instead.
    for (int x = 0; x < 64; x += 2)
        for (int y = 0; y < 8; ++y)
            original.SetPixel(x, y, 0x000000);
    RasterSurface resized;
    std::string text;
    ASSERT_TRUE(ConvertIntoSurfaces(e, original, cell, resized, 8, text));
    EXPECT_EQ(text, "iiiiiiii");
    EXPECT_EQ(resized.GetPixel(0, 0), 0x808080u);
}

TEST(ConvertIntoSurfaces, TheDesktopProgramsPictureIsHeldOnce)
{
    // Decoded, shown and converted, the picture stays in the one memory
    // its decode wrote: the surface wraps it and the conversion views it.
    const DecodedPicture decoded = LoadPictureFile(QStringLiteral(MOZARINA_TEST_DATA "/picture.jpg"));
    ASSERT_TRUE(decoded.Ok()) << decoded.Error;
    RasterSurface original;
    original.SetPicture(ToQImage(decoded.Image));
    // Taken from the decoder's own buffer, before any Qt call, as the address the surface must
    // share. The checks use constBits because bits would detach a shared image and cause the very
    // copy being tested for.
    const uchar* const memory = reinterpret_cast<const uchar*>(decoded.Image.Row(0));
    EXPECT_EQ(original.Image().constBits(), memory);
    // The key changes when a QImage is detached or altered, so comparing it after the conversion
    // catches what the address alone could miss.
    const qint64 key = original.Image().cacheKey();
    RasterSurface resized;
    std::string text;
    ASSERT_TRUE(ConvertIntoSurfaces(LetterEngine(), original, RasterSurface(7, 12), resized, 40, text));
    EXPECT_EQ(original.Image().constBits(), memory);
    EXPECT_EQ(original.Image().cacheKey(), key) << "never detached";
}

} // namespace
} // namespace mozarina
