// Art printed to a terminal: fitted to its window in its own cell, in its
// likely font, light on dark unless the terminal says its background is
// light. Run on pseudo-terminals of the test's own.

#include "cli/terminal.h"
#include "engine/conversion_engine.h"
#include "engine/glyph_cache.h"
#include "platform/fonts.h"
#include "pseudo_terminal.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace mozarina {
namespace {

QString Data(const QString& name) { return QStringLiteral(MOZARINA_TEST_DATA "/") + name; }

constexpr char kQuery[] = "\x1b]11;?\x1b\\\x1b[c";
constexpr char kAttributes[] = "\x1b[?62;22c";

// The art's rows, once the queries sent to the terminal are taken out; fails
// when anything else but art and line ends was sent.
QStringList ArtRows(QByteArray out)
{
    out.replace(kQuery, "");
    EXPECT_FALSE(out.contains('\x1b')) << "something besides the art was sent: " << out.left(80).toStdString();
    QStringList rows = QString::fromUtf8(out).split('\n');
    if (!rows.isEmpty() && rows.back().isEmpty())
        rows.pop_back();
    for (const QString& row : rows)
        for (const QChar c : row)
            EXPECT_TRUE(c.unicode() >= 32 && c.unicode() <= 126)
                << "not printable ASCII: U+" << std::hex << int(c.unicode());
    return rows;
}

TerminalRun Window(unsigned short columns, unsigned short rows, unsigned short pixelWidth = 0,
    unsigned short pixelHeight = 0, const char* columnsVariable = nullptr)
{
    TerminalRun run;
    run.Columns = columns;
    run.Rows = rows;
    run.PixelWidth = pixelWidth;
    run.PixelHeight = pixelHeight;
    run.ColumnsVariable = columnsVariable;
    return run;
}

TEST(TerminalMode, FitsTheWindowInTheTerminalsCell)
{
    const auto [fontW, fontH] = CellExtent(MakeFont(QString::fromStdString(MonospaceFamily()), 12));
    ASSERT_GT(fontW, 0);
    struct Case {
        const char* Name;
        QStringList Options;
        QString picture;
        double pictureRatio; // width / height
        TerminalRun Window;
        int BoxColumns, BoxRows; // 0: that side is free
        double CellW, CellH; // 0: the measured font's cell
    };
    const QString photo = Data("picture.png"), ramp = Data("gray-ramp.png");
    const Case cases[] = {
        { "80 x 24, no pixel size", {}, photo, 160.0 / 120, Window(80, 24), 80, 23, 0, 0 },
        { "80 x 24 of 10 x 20 pixels", {}, photo, 160.0 / 120, Window(80, 24, 800, 480), 80, 23, 10, 20 },
        { "tall thin cells: the width is the limit", {}, photo, 160.0 / 120, Window(80, 24, 640, 576), 80, 23, 8, 24 },
        { "wide and low", {}, photo, 160.0 / 120, Window(200, 10), 200, 9, 0, 0 },
        { "a cell ratio given", { "--cell-ratio", "1:3" }, photo, 160.0 / 120, Window(80, 24), 80, 23, 1, 3 },
        { "--height alone stays within the width", { "--height", "10" }, photo, 160.0 / 120, Window(80, 24), 80, 10, 0,
            0 },
        { "-c alone: the rows follow", { "-c", "40" }, photo, 160.0 / 120, Window(80, 24), 40, 0, 0, 0 },
        { "COLUMNS when the window has no size", {}, ramp, 256.0 / 8, Window(0, 0, 0, 0, "33"), 33, 0, 0, 0 },
        { "neither: the desktop program's width", {}, ramp, 256.0 / 8, Window(0, 0), 128, 0, 0, 0 },
        { "wider than the most columns", {}, ramp, 256.0 / 8, Window(5000, 0), 4096, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome run = OnTerminal(c.Options + QStringList { c.picture }, c.Window);
        ASSERT_EQ(run.Status, 0);
        const QStringList rows = ArtRows(run.Out);
        ASSERT_FALSE(rows.isEmpty());
        const qsizetype columns = rows.front().size();
        for (const QString& row : rows)
            EXPECT_EQ(row.size(), columns);
        // Within the box and filling one side of it.
        const bool fillsWidth = columns == c.BoxColumns;
        EXPECT_LE(columns, c.BoxColumns);
        if (c.BoxRows > 0) {
            EXPECT_LE(rows.size(), c.BoxRows);
            EXPECT_TRUE(fillsWidth || rows.size() == c.BoxRows) << columns << " x " << rows.size();
        } else {
            EXPECT_TRUE(fillsWidth) << columns;
        }
        // The picture's proportions in the cell, to the rounding of the
        // side that does not fill the box.
        const double cellW = c.CellW > 0 ? c.CellW : fontW, cellH = c.CellH > 0 ? c.CellH : fontH;
        const double shown = double(columns) * cellW / (double(rows.size()) * cellH);
        const double free = fillsWidth ? double(rows.size()) : double(columns);
        EXPECT_NEAR(shown / c.pictureRatio, 1.0, 0.5 / free + 1e-9) << columns << " x " << rows.size();
    }
}

TEST(TerminalMode, AsksTheBackgroundAndDrawsLightOnDarkUnlessLight)
{
    struct Case {
        const char* Name;
        QStringList Options;
        bool Controlling;
        std::optional<QByteArray> Answer;
        bool Asked;
        bool LightOnDark;
    };
    const QByteArray attributes = kAttributes;
    const Case cases[] = {
        { "black", {}, true, "\x1b]11;rgb:0000/0000/0000\x1b\\" + attributes, true, true },
        { "white, ended by BEL", {}, true, "\x1b]11;rgb:ffff/ffff/ffff\a" + attributes, true, false },
        { "light yellow, two digits", {}, true, "\x1b]11;rgb:fd/f6/e3\x1b\\" + attributes, true, false },
        { "dark gray", {}, true, "\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\" + attributes, true, true },
        { "no background, only the attributes", {}, true, attributes, true, true },
        { "no answer at all: the timeout", {}, true, std::nullopt, true, true },
        { "--no-invert wins", { "--no-invert" }, true, "\x1b]11;rgb:0000/0000/0000\x1b\\" + attributes, false, false },
        { "--invert wins", { "--invert" }, true, "\x1b]11;rgb:ffff/ffff/ffff\x1b\\" + attributes, false, true },
        { "not the controlling terminal", {}, false, std::nullopt, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TerminalRun terminal;
        terminal.Controlling = c.Controlling;
        terminal.Answer = c.Answer;
        const Outcome run = OnTerminal(c.Options + QStringList { "-c", "64", Data("gray-ramp.png") }, terminal);
        ASSERT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out.contains(kQuery), c.Asked);
        const QStringList rows = ArtRows(run.Out);
        ASSERT_FALSE(rows.isEmpty());
        // The ramp runs from black on the left to white on the right; light
        // on dark draws white as the densest glyph, black as the space.
        EXPECT_EQ(rows.front().front() == ' ', c.LightOnDark) << rows.front().toStdString();
        EXPECT_EQ(rows.front().back() == ' ', !c.LightOnDark) << rows.front().toStdString();
    }
}

// A dim picture on a terminal keeps its levels unless --normalize: then
// its darkest part takes the densest character, its lightest the space.
TEST(TerminalMode, StretchesThePicturesLevelsWhenAsked)
{
    QTemporaryDir dir;
    const QString path = LowContrastRamp(dir);
    const QString chars = " .:-=+*#%@";
    // The densest of them in the terminal's likely font.
    RasterSurface cell;
    SetFont(cell, QString::fromStdString(MonospaceFamily()), 12);
    std::vector<std::string> characters;
    for (const QChar c : chars)
        characters.push_back(QString(c).toStdString());
    const GlyphSet set = MeasureGlyphs(cell, characters, nullptr, ToneMeasure::Mean);
    ASSERT_EQ(set.GlyphTable.size(), characters.size());
    const QString densest = QString::fromStdString(set.GlyphTable[size_t(set.GrayLookup[0])].Text);
    struct Case {
        const char* Name;
        QStringList Options;
        bool FullRange;
    };
    const Case cases[] = {
        { "by default", {}, false },
        { "--no-normalize", { "--no-normalize" }, false },
        { "--normalize", { "--normalize" }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome run = OnTerminal(
            c.Options + QStringList { "--no-invert", "--chars", chars, "-c", "64", "--height", "1", "--stretch", path },
            TerminalRun());
        ASSERT_EQ(run.Status, 0);
        const QStringList rows = ArtRows(run.Out);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.front().front() == densest.front() && rows.front().back() == ' ', c.FullRange)
            << rows.front().toStdString();
    }
}

TEST(TerminalMode, ReadsTheColoursTerminalsReport)
{
    struct Case {
        const char* Answer;
        std::optional<bool> Dark;
    };
    const Case cases[] = {
        { "rgb:0000/0000/0000", true },
        { "rgb:ffff/ffff/ffff", false },
        { "rgb:f/f/f", false },
        { "rgb:7f/7f/7f", true }, // a luminance just below half is dark
        { "rgb:80/80/80", false },
        { "rgb:c0/c0/c0", false },
        { "rgb:0000/ffff/0000", false }, // green weighs most
        { "rgb:ffff/0000/ffff", true },
        { "rgba:ffff/ffff/ffff/ffff", false },
        { "#101010", true },
        { "rgb:12345/0/0", std::nullopt },
        { "rgb:00/00", std::nullopt },
        { "rgb:zz/00/00", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer);
        EXPECT_EQ(IsDarkColour(c.Answer), c.Dark);
    }
}

} // namespace
} // namespace mozarina
