// The options that make other art than the desktop program's: each checked
// against what the engine measures in this process for the same font.

#include "engine/conversion_engine.h"
#include "engine/glyph_set.h"
#include "platform/fonts.h"
#include "pseudo_terminal.h"
#include "run_convert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <unistd.h>

namespace mozarina {
namespace {

// MOZARINA_TEST_DATA has to be a string literal, since it is joined to the "/" at compile time.
// The name is appended as it stands, without a look at whether such a file exists.
QString Data(const QString& name) { return QStringLiteral(MOZARINA_TEST_DATA "/") + name; }

// The newline that ends the art would leave an empty last piece, so one such piece is dropped:
// "ab\ncd\n" gives two rows. Blank rows further up stay. Empty output gives an empty list, which
// is what the isEmpty() checks in the tests catch.
QStringList Rows(const QByteArray& out)
{
    QStringList rows = QString::fromUtf8(out).split('\n');
    if (!rows.isEmpty() && rows.back().isEmpty())
        rows.pop_back();
    return rows;
}

// The glyphs mozarina-convert measures for a family, size and characters,
// by white share or mean lightness; those it picks itself (`thinned`) by the
// mean thinned to tones that stand clear.
GlyphSet Measured(const QString& family, int points, const std::vector<std::string>& characters,
    ToneMeasure measure = ToneMeasure::White, bool thinned = false)
{
    // MeasureGlyphs takes no font of its own: the family and size reach it only through this
    // surface, so SetFont has to come first.
    RasterSurface cell;
    SetFont(cell, family, points);
    GlyphSet set = MeasureGlyphs(cell, characters, nullptr, measure);
    if (thinned)
        KeepSmoothRamp(set, ToneSpread(set.CellH));
    return set;
}

// Goes by code points and not by QChar, so a character that takes two UTF-16 units stays one
// entry. Order and repeats are kept as given.
std::vector<std::string> Characters(const QString& text)
{
    std::vector<std::string> characters;
    for (const uint c : text.toUcs4())
        characters.push_back(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1).toStdString());
    return characters;
}

// Works because column x holds level x: inverting turns level x into 255 - x, so column 0 must
// look like column 255 of the plain art, column 1 like column 254 and so on. The reversal swaps
// single UTF-16 units, so it holds for art whose characters take one unit each.
TEST(ArtOptions, InvertedRampIsTheRampBackwards)
{
    // 256 columns over the ramp: column x holds gray level x.
    const Outcome plain = Convert({ "-c", "256", Data("gray-ramp.png") });
    const Outcome inverted = Convert({ "-c", "256", "--invert", Data("gray-ramp.png") });
    ASSERT_EQ(plain.Status, 0);
    ASSERT_EQ(inverted.Status, 0);
    const QStringList plainRows = Rows(plain.Out), invertedRows = Rows(inverted.Out);
    ASSERT_EQ(plainRows.size(), invertedRows.size());
    ASSERT_FALSE(plainRows.isEmpty());
    for (qsizetype y = 0; y < plainRows.size(); ++y) {
        QString backwards = plainRows[y];
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(invertedRows[y], backwards) << "row " << y;
    }
}

// Builds the row the program ought to print from a glyph set measured here, then compares it with
// what the program prints, once for each way of measuring tone.
TEST(ArtOptions, ChosenCharactersAreMeasuredInTheirFont)
{
    struct Case {
        const char* Name;
        QStringList Options;
        QString Family;
        int Points;
        // The characters the program is expected to start from. They are measured here in Family
        // at Points, which is 5 where Options give no -s.
        std::vector<std::string> Characters;
    };
    const Case cases[] = {
        { "chars", { "--chars", " .:#" }, kScanFace, 5, Characters(" .:#") },
        { "chars and size", { "--chars", "@%+- ", "-s", "9" }, kScanFace, 9, Characters("@%+- ") },
        { "ascii", { "--ascii" }, kScanFace, 5, AsciiCharacters() },
        { "font", { "--font", "DejaVu Sans Mono", "-s", "11" }, "DejaVu Sans Mono", 11, CodePageCharacters() },
        { "font and chars", { "--font", "DejaVu Sans Mono", "--chars", "█▓▒░ " }, "DejaVu Sans Mono", 5,
            Characters("█▓▒░ ") },
    };
    // By the mean unless asked otherwise; only the characters the program
    // picks itself are thinned.
    for (const Case& c : cases)
        for (const ToneMeasure measure : { ToneMeasure::Mean, ToneMeasure::White }) {
            const bool white = measure == ToneMeasure::White;
            SCOPED_TRACE(std::string(c.Name) + (white ? ", by white share" : ", by mean"));
            // Without --chars the program picks the characters itself. Those are thinned when
            // measured by the mean, but not by white share, hence the two conditions passed to
            // Measured.
            const bool picked = !c.Options.contains("--chars");
            const GlyphSet set = Measured(c.Family, c.Points, c.Characters, measure, !white && picked);
            ASSERT_FALSE(set.GlyphTable.empty());
            // Guards the case itself: if thinning took nothing away, a program that forgot to thin
            // would still match the expected row.
            if (!white && picked) {
                EXPECT_LT(set.GlyphTable.size(), Measured(c.Family, c.Points, c.Characters).GlyphTable.size());
            }
            // One character for each gray level, found the way a cell finds its own: the level
            // indexes GrayLookup, which gives the place in GlyphTable. With 256 columns over the
            // ramp, the character for level 100 is also the one at column 100, so this string is a
            // whole row.
            QString expected;
            for (int level = 0; level <= 255; ++level)
                expected += QString::fromStdString(set.GlyphTable[size_t(set.GrayLookup[size_t(level)])].Text);
            // The mean is left unsaid on the command line, so that pass also checks that it is the
            // default.
            const QStringList how = white ? QStringList { "--measure", "white" } : QStringList();
            const Outcome run = Convert(c.Options + how + QStringList { "-c", "256", Data("gray-ramp.png") });
            ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
            const QStringList rows = Rows(run.Out);
            ASSERT_FALSE(rows.isEmpty());
            // The ramp changes from left to right only, so every row has to be the same string.
            for (const QString& row : rows)
                EXPECT_EQ(row, expected);
            // The ramp's ends take the set's darkest and lightest characters.
            EXPECT_NE(expected.front(), expected.back());
        }
    // DejaVu Sans Mono has no half-width katakana: none may be chosen.
    const Outcome dejavu = Convert({ "--font", "DejaVu Sans Mono", "-c", "256", Data("gray-ramp.png") });
    // Takes the printable ASCII characters, 32 to 126, and the newline between rows. Anything else
    // in the output fails, katakana included.
    for (const QChar c : QString::fromUtf8(dejavu.Out))
        EXPECT_TRUE(c == '\n' || (c.unicode() >= 32 && c.unicode() <= 126)) << "U+" << std::hex << int(c.unicode());
}

// The same picture, width and point size are run in two faces, so a difference in the number of
// rows can come only from the shape of the cell.
TEST(ArtOptions, FontFamilyGivesItsOwnCell)
{
    // 40 x 20 pixels at 100 columns: 100 x 0.5 x (cell width / height) rows.
    std::vector<std::pair<int, int>> cells;
    for (const QString& family : { QString(kScanFace), QStringLiteral("DejaVu Sans Mono") }) {
        SCOPED_TRACE(family.toStdString());
        const int points = 11;
        const auto [w, h] = CellExtent(MakeFont(family, points));
        cells.emplace_back(w, h);
        QStringList options = { "-c", "100", "-s", QString::number(points), Data("two-colour.png") };
        // The first face is run without --font, so that pass checks the cell of the program's
        // default face.
        if (family != kScanFace)
            options += QStringList { "--font", family };
        const Outcome run = Convert(options);
        ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
        // A cell half as wide as it is tall would give 100 x 0.5 x 0.5 = 25 rows. RowCount does
        // the sum here with the cell measured above, so the test holds no fixed number that would
        // depend on the installed fonts.
        EXPECT_EQ(Rows(run.Out).size(), RowCount(40, 20, 100, w, h));
        EXPECT_EQ(Rows(run.Out).front().size(), 100);
    }
    EXPECT_NE(cells[0], cells[1]) << "the two faces must differ for the test to mean anything";
}

// Turns the dithered art back into tones and takes their average. With two characters at 0 and
// 255, a mean of 100 needs about 39 cells in 100 to take the lighter one, since 100 / 255 is 0.39.
TEST(ArtOptions, DitherKeepsTheMeanToneOfAFlatGray)
{
    // Gray 100 everywhere. Without dithering every cell takes the one
    // nearest character; with it the characters' mean place on the gray
    // scale comes back to 100.
    for (const std::vector<std::string>& characters : { Characters(" #"), Characters(" .oO@"), CodePageCharacters() }) {
        const QString chars
            = QString::fromStdString(std::accumulate(characters.begin(), characters.end(), std::string()));
        SCOPED_TRACE(chars.toStdString());
        // The user's characters by their mean lightness, the desktop
        // program's by their white share.
        const bool given = characters.size() < 10;
        const GlyphSet set = Measured(kScanFace, 5, characters, given ? ToneMeasure::Mean : ToneMeasure::White);
        QStringList options = { "-c", "64", Data("flat-gray.png") };
        if (given)
            options += QStringList { "--chars", chars };
        const Outcome plain = Convert(options);
        const Outcome dithered = Convert(options + QStringList { "--dither" });
        ASSERT_EQ(dithered.Status, 0) << dithered.Err.toStdString();
        // Newlines go first, so that the count covers art alone. If the first character occurs as
        // often as the string is long, there is no other character in it.
        const QString flat = QString::fromUtf8(plain.Out).remove('\n');
        EXPECT_EQ(flat.count(flat.front()), flat.size()) << "not dithered: one character";

        double sum = 0;
        qsizetype cells = 0;
        for (const uint c : QString::fromUtf8(dithered.Out).remove('\n').toUcs4()) {
            const std::string text = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1).toStdString();
            // The output holds text, while LevelOf wants an index into the set, so each character
            // is looked up by its text. One that is not in the set ends the test, as it has no
            // place on the scale to add.
            const auto found = std::find_if(
                set.GlyphTable.begin(), set.GlyphTable.end(), [&](const Glyph& g) { return g.Text == text; });
            ASSERT_NE(found, set.GlyphTable.end()) << text;
            sum += set.LevelOf(std::int32_t(found - set.GlyphTable.begin()));
            ++cells;
        }
        // Too few cells would make the average a matter of chance. At 64 columns this asks for at
        // least 16 rows, since 15 rows are only 960 cells.
        ASSERT_GT(cells, 1000);
        // On a scale of 0 to 255 and with " #", a tolerance of 1.5 allows about 6 cells in 1000 to
        // fall on the wrong side.
        EXPECT_NEAR(sum / double(cells), 100.0, 1.5);
    }
}

// Takes out colour sequences alone: escape, bracket, digits and semicolons, then "m". Another kind
// of control sequence would stay in the text and fail the comparison with plain art.
QString WithoutEscapes(const QByteArray& out)
{
    return QString::fromUtf8(out).remove(QRegularExpression("\x1b\\[[0-9;]*m"));
}

// Each row must read: left colour, ten characters, right colour, ten characters, reset. A colour
// repeated inside a half, or a missing reset, breaks the equality.
TEST(ArtOptions, ColourRunsChangeOnlyBetweenNeighbours)
{
    // Left half (200, 40, 30), right half (30, 60, 210); 20 columns.
    struct Case {
        // The colour option and its value must be the first two entries, because the loop below
        // cuts the list there to get the same run without colour.
        QStringList Options;
        QString Left, Right;
    };
    // In the 256-colour palette an entry of the cube is 16 + 36r + 6g + b, with steps 0, 95, 135,
    // 175, 215, 255. (200, 40, 30) is nearest to (215, 0, 0), which is 16 + 36 x 4 = 160; (30, 60,
    // 210) is nearest to (0, 95, 215), which is 16 + 6 + 4 = 26. The colours are the same with
    // --invert: it changes the characters and not the colours.
    const Case cases[] = {
        { { "--colour", "truecolor" }, "\x1b[38;2;200;40;30m", "\x1b[38;2;30;60;210m" },
        { { "--colour", "256" }, "\x1b[38;5;160m", "\x1b[38;5;26m" },
        { { "--colour", "truecolor", "--invert" }, "\x1b[38;2;200;40;30m", "\x1b[38;2;30;60;210m" },
        { { "--colour", "256", "--invert", "--dither" }, "\x1b[38;5;160m", "\x1b[38;5;26m" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options.join(' ').toStdString());
        // Everything but the colour option, so that the plain and the coloured run differ in that
        // alone and their characters can be compared one by one.
        const QStringList base = QStringList { "-c", "20" } + c.Options.mid(2) + QStringList { Data("two-colour.png") };
        const Outcome plain = Convert(base);
        const Outcome coloured = Convert(c.Options.mid(0, 2) + base);
        ASSERT_EQ(coloured.Status, 0) << coloured.Err.toStdString();
        const QStringList plainRows = Rows(plain.Out), rows = Rows(coloured.Out);
        ASSERT_EQ(rows.size(), plainRows.size());
        for (qsizetype y = 0; y < rows.size(); ++y)
            EXPECT_EQ(rows[y], c.Left + plainRows[y].left(10) + c.Right + plainRows[y].mid(10) + "\x1b[0m");
        // Compares the output as a whole, so the line ends count too, which Rows has cut away
        // above.
        EXPECT_EQ(WithoutEscapes(coloured.Out), QString::fromUtf8(plain.Out));
    }
}

// The text of the page's <pre> as a real HTML parser reads it, after
// checking that an HTML5 parser finds no error in it, that every element is
// closed and that the page stands alone.
QString PreText(const QByteArray& page, int pres = 1)
{
    // The script is given by -c, the page comes on standard input and the wanted number of <pre>
    // elements is sys.argv[1]. html5lib in strict mode raises on a parse error. The second parser
    // keeps a stack of open tags, leaves out meta because it has no end tag, and collects text
    // while a pre is on the stack. sys.exit with a message prints it to standard error and ends
    // with status 1.
    QProcess python;
    python.start("/usr/bin/python3",
        { "-c", R"(
import sys
import html5lib
from html.parser import HTMLParser
class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open, self.pre, self.text, self.doctype, self.tags = [], 0, [], False, set()
    def handle_decl(self, decl):
        self.doctype = decl.lower() == 'doctype html'
    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag in ('link', 'script', 'img'): sys.exit('refers outside: ' + tag)
        if tag != 'meta': self.open.append(tag)
        if tag == 'pre': self.pre += 1
    def handle_endtag(self, tag):
        if not self.open or self.open.pop() != tag: sys.exit('unbalanced ' + tag)
    def handle_data(self, data):
        if self.open and 'pre' in self.open: self.text.append(data)
text = sys.stdin.buffer.read().decode('utf-8')
html5lib.HTMLParser(strict=True).parse(text)
page = Page()
page.feed(text)
page.close()
if not page.doctype or page.open or page.pre != int(sys.argv[1]) or not {'html', 'head', 'title', 'body'} <= page.tags:
    sys.exit('not a whole page')
sys.stdout.buffer.write(''.join(page.text).encode('utf-8'))
)",
            QString::number(pres) });
    python.write(page);
    // The script reads its input to the end before it does anything, so without this it would wait
    // until the timeout.
    python.closeWriteChannel();
    // EXPECT and not ASSERT, here and below, since a GoogleTest ASSERT can only return from a
    // function that returns nothing.
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput());
}

// What a parser reads out of the page must be, character for character and with its line ends,
// what the same options print as plain text. That covers escaping: a "<" left bare would be read
// as markup or refused.
TEST(ArtOptions, HtmlPageHoldsThePlainArt)
{
    const QStringList cases[] = {
        { "-c", "60", Data("gray-ramp.png") },
        { "-c", "256", "--chars", "<>&\"' ", Data("gray-ramp.png") }, // every one needs escaping
        { "-c", "20", "--colour", "truecolor", Data("two-colour.png") },
        { "-c", "30", "--colour", "256", "--invert", "--font", "DejaVu Sans Mono", Data("two-colour.png") },
    };
    for (const QStringList& options : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const Outcome page = Convert(options + QStringList { "--format", "html" });
        ASSERT_EQ(page.Status, 0) << page.Err.toStdString();
        // A page's glyphs are chosen by their mean lightness.
        QStringList plainOptions = options + QStringList { "--measure", "mean" };
        // Plain text with --colour would carry escape sequences that the page's text does not
        // have, so the option and its value, two entries, are taken out.
        if (const qsizetype i = plainOptions.indexOf("--colour"); i >= 0)
            plainOptions.remove(i, 2);
        const Outcome plain = Convert(plainOptions);
        EXPECT_EQ(PreText(page.Out), QString::fromUtf8(plain.Out));
        const QString family = options.contains("--font") ? "DejaVu Sans Mono" : "IPAGothic";
        EXPECT_TRUE(page.Out.contains("font-family: \"" + family.toUtf8() + "\"")) << page.Out.left(400).toStdString();
        // None of the cases gives -s, so this is the default size.
        EXPECT_TRUE(page.Out.contains("font-size: 5pt"));
        // Neighbours of one colour share one span.
        if (options.contains("--colour")) {
            // The picture has two colours side by side, so a row needs two spans. One for each
            // character would make 20 a row at 20 columns.
            EXPECT_EQ(page.Out.count("<span"), 2 * Rows(plain.Out).size());
        }
    }
}

// The page must hold one <pre> for each picture, in the order of the command line. Their texts
// joined with nothing between them equal the separate plain runs joined the same way.
TEST(ArtOptions, SeveralPicturesMakeOnePage)
{
    const QStringList pictures = { Data("two-colour.png"), Data("flat-gray.png") };
    for (const QStringList& options : { QStringList { "-c", "30" }, QStringList { "-c", "30", "--colour", "256" } }) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const Outcome page = Convert(options + QStringList { "--format", "html" } + pictures);
        ASSERT_EQ(page.Status, 0) << page.Err.toStdString();
        QString plain;
        for (const QString& picture : pictures)
            plain += QString::fromUtf8(Convert({ "-c", "30", "--measure", "mean", picture }).Out);
        EXPECT_EQ(PreText(page.Out, 2), plain);
    }
}

// A file that cannot be opened gives "(missing)" and not an empty array, so that a file never
// written is not taken for an empty one.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The bad picture stands second, so the two after it show that the run goes on past a failure. The
// exit status still has to tell of it, whether the art goes to standard output, to one file or to
// a folder.
TEST(ArtOptions, ManyPicturesInOrderOneFailing)
{
    const QString bad = Data("not-a-picture.jpg");
    const QStringList pictures = { Data("gray-ramp.png"), bad, Data("two-colour.png"), Data("flat-gray.png") };
    for (const QStringList& options :
        { QStringList { "-c", "30" }, QStringList { "-c", "41", "--crlf", "--invert" } }) {
        SCOPED_TRACE(options.join(' ').toStdString());
        // Expected after each readable picture, the last one included: three good pictures bring
        // three of these, and the failed one leaves no gap.
        const QByteArray between = options.contains("--crlf") ? "\r\n\r\n" : "\n";
        QByteArray expected;
        for (const QString& picture : pictures)
            if (picture != bad)
                expected += Convert(options + QStringList { picture }).Out + between;
        const QByteArray complaint = "mozarina-convert: " + bad.toUtf8() + ": not a picture";

        const Outcome run = Convert(options + pictures);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, expected);
        EXPECT_TRUE(run.Err.startsWith(complaint)) << run.Err.toStdString();
        // One line in all: the complaint is made once and nothing else is written to standard
        // error.
        EXPECT_EQ(run.Err.count('\n'), 1) << run.Err.toStdString();

        // A new directory for each set of options, so files left by the first pass cannot satisfy
        // the checks of the second.
        QTemporaryDir dir;
        const QString file = dir.filePath("all.txt");
        const Outcome toFile = Convert(options + QStringList { "-o", file } + pictures);
        EXPECT_EQ(toFile.Status, 1);
        EXPECT_EQ(ReadFile(file), expected);

        // Only a name so far: nothing here creates the folder, so the program has to.
        const QString folder = dir.filePath("art");
        const Outcome toFolder = Convert(options + QStringList { "-O", folder } + pictures);
        EXPECT_EQ(toFolder.Status, 1);
        EXPECT_TRUE(toFolder.Out.isEmpty());
        EXPECT_TRUE(toFolder.Err.startsWith(complaint)) << toFolder.Err.toStdString();
        // QDir lists by name unless told otherwise, so the expected names are in that order and
        // not in the order of the pictures. The list is complete, so a file left behind for the
        // failed picture would show.
        EXPECT_EQ(
            QDir(folder).entryList(QDir::Files), (QStringList { "flat-gray.txt", "gray-ramp.txt", "two-colour.txt" }));
        for (const QString& picture : pictures) {
            if (picture == bad)
                continue;
            // In a folder a picture has its file to itself, so the art is that of a run on this
            // picture alone, without the separator.
            EXPECT_EQ(ReadFile(folder + "/" + QFileInfo(picture).completeBaseName() + ".txt"),
                Convert(options + QStringList { picture }).Out);
        }
    }
}

// Both names must give the bytes of a run without -o. Were "-" taken for an ordinary file name,
// the art would land in a file and the captured output would be empty.
TEST(ArtOptions, OutputOntoAPipeIsWrittenStraight)
{
    const Outcome plain = Convert({ Data("gray-ramp.png") });
    for (const char* target : { "/dev/stdout", "-" }) {
        SCOPED_TRACE(target);
        const Outcome piped = Convert({ "-o", target, Data("gray-ramp.png") });
        EXPECT_EQ(piped.Status, 0) << piped.Err.toStdString();
        EXPECT_EQ(piped.Out, plain.Out);
    }
}

TEST(ArtOptions, OutputNamingAnOpenDescriptorGoesWhereItStands)
{
    // As after `echo earlier >> log; mozarina-convert -o NAME ... >> log`:
    // the art follows what the log held, whether the descriptor is standard
    // output or error, named straight or through a link.
    const QByteArray art = Convert({ Data("gray-ramp.png") }).Out;
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    const QString link = dir.filePath("art-link");
    ASSERT_TRUE(QFile::link("/dev/stdout", link));
    struct Case {
        QString Target;
        // Chooses which of the child's two output descriptors is attached to the log. The other
        // stays away from it, so the log shows what went through the named one.
        bool OnStandardError;
    };
    const Case cases[] = {
        { "/dev/stdout", false },
        { "/dev/fd/1", false },
        { "/proc/self/fd/1", false },
        { "/dev/stderr", true },
        { link, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target.toStdString());
        {
            // The inner block closes the file before the program starts, so "earlier" is on disk
            // by then. Truncating clears what the case before left in the log.
            QFile earlier(log);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
            earlier.write("earlier\n");
        }
        QProcess process;
        if (c.OnStandardError)
            process.setStandardErrorFile(log, QIODevice::Append);
        else
            process.setStandardOutputFile(log, QIODevice::Append);
        process.start(QStringLiteral(MOZARINA_CONVERT), { "-o", c.Target, Data("gray-ramp.png") });
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0);
        // Had the program opened the name afresh and emptied it, "earlier" would be gone; had it
        // written from the start of the file, it would be overwritten.
        EXPECT_EQ(ReadFile(log), "earlier\n" + art);
    }
}

TEST(ArtOptions, SizesAndLevels)
{
    QTemporaryDir dir;
    const QString photo = Data("picture.png"), low = LowContrastRamp(dir), gray = Data("flat-gray.png");
    const QString chars = " .:-=+*#%@";
    // Measured by the mean because the runs below give --chars without --measure, so placeOf uses
    // the same scale as the program.
    const GlyphSet set = Measured(kScanFace, 5, Characters(chars), ToneMeasure::Mean);
    // Where a character lies on the set's gray scale, 0 the darkest.
    auto placeOf = [&](QChar c) {
        for (size_t g = 0; g < set.GlyphTable.size(); ++g)
            if (set.GlyphTable[g].Text == QString(c).toStdString())
                return set.LevelOf(std::int32_t(g));
        // A lambda that returns a number cannot use ASSERT, so the failure is recorded and -1
        // returned, which lies outside the scale of 0 to 255.
        ADD_FAILURE() << "not in the set: " << QString(c).toStdString();
        return -1.0;
    };
    const auto [fontW, fontH] = CellExtent(MakeFont(kScanFace, 5));
    const int fontRows = int(RowCount(160, 120, 40, fontW, fontH));
    // The mean place of the art's characters, to compare with no option.
    auto meanPlace = [&](const QStringList& rows) {
        double sum = 0;
        qsizetype n = 0;
        for (const QString& row : rows)
            for (const QChar c : row) {
                sum += placeOf(c);
                ++n;
            }
        // No characters give -1, so that an empty picture does not divide by zero.
        return n ? sum / double(n) : -1.0;
    };
    // The flat gray at the same width and with the same characters as the gamma cases, but without
    // --gamma, so the shift measured below is due to that option.
    const double plainGray = meanPlace(Rows(Convert({ "-c", "16", "--chars", chars, gray }).Out));
    // FullRange and NarrowRange look at the two ends of the first row, Lighter and Darker at the
    // mean of the whole art against plainGray. Any leaves the tones alone and checks the size.
    enum class Wanted { Any, FullRange, NarrowRange, Lighter, Darker };
    struct Case {
        const char* Name;
        QStringList Options;
        QString picture;
        // Rows of 0 means that the height is not checked.
        int Columns, Rows;
        Wanted Levels = Wanted::Any;
    };
    // The photo is 160 x 120, so the rows are columns x 120 / 160 x cell width / cell height: 40 x
    // 0.75 x 0.5 = 15 for a 1:2 cell, 30 for 1:1, and 10 for 0.5:1.5, which is 1:3. The other way
    // round, one row of 1:2 cells wants 2.67 columns and gets 3. In a 100x15 box the full width
    // would need 37.5 rows, so the height decides and 40 columns remain.
    const Case cases[] = {
        { "-c alone", { "-c", "40", "--cell-ratio", "1:2" }, photo, 40, 15 },
        { "-c alone in the font's cell", { "-c", "40", "--ascii" }, photo, 40, fontRows },
        { "--height alone", { "--height", "15", "--cell-ratio", "1:2" }, photo, 40, 15 },
        { "--size, the width the limit", { "--size", "40x100", "--cell-ratio", "1:2" }, photo, 40, 15 },
        { "--size, the height the limit", { "--size", "100x15", "--cell-ratio", "1:2" }, photo, 40, 15 },
        { "-c and --height as a box", { "-c", "100", "--height", "15", "--cell-ratio", "1:2" }, photo, 40, 15 },
        { "--stretch fills the box", { "--size", "33x7", "--stretch" }, photo, 33, 7 },
        { "--stretch with -c and --height", { "-c", "9", "--height", "30", "--stretch" }, photo, 9, 30 },
        { "a square cell", { "-c", "40", "--cell-ratio", "1:1" }, photo, 40, 30 },
        { "a ratio of decimals", { "-c", "40", "--cell-ratio", "0.5:1.5" }, photo, 40, 10 },
        { "one row", { "--height", "1", "--cell-ratio", "1:2" }, photo, 3, 1 },
        { "little contrast as it is", { "-c", "64", "--height", "1", "--stretch", "--chars", chars }, low, 64, 1,
            Wanted::NarrowRange },
        { "--normalize uses every tone", { "-c", "64", "--height", "1", "--stretch", "--chars", chars, "--normalize" },
            low, 64, 1, Wanted::FullRange },
        { "--no-normalize after --normalize keeps the levels",
            { "-c", "64", "--height", "1", "--stretch", "--chars", chars, "--normalize", "--no-normalize" }, low, 64, 1,
            Wanted::NarrowRange },
        { "--gamma above 1 lightens", { "-c", "16", "--chars", chars, "--gamma", "2" }, gray, 16, 0, Wanted::Lighter },
        { "--gamma below 1 darkens", { "-c", "16", "--chars", chars, "--gamma", "0.5" }, gray, 16, 0, Wanted::Darker },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome run = Convert(c.Options + QStringList { c.picture });
        ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
        const QStringList rows = Rows(run.Out);
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows.front().size(), c.Columns);
        if (c.Rows > 0) {
            EXPECT_EQ(rows.size(), c.Rows);
        }
        switch (c.Levels) {
        case Wanted::Any:
            break;
        case Wanted::FullRange:
            // The ramp's darkest and lightest tones stand at its two ends, so the first and last
            // characters tell the whole range: 0 and 255 when it is stretched, strictly inside
            // them when it is not.
            EXPECT_EQ(placeOf(rows.front().front()), 0.0) << rows.front().toStdString();
            EXPECT_EQ(placeOf(rows.front().back()), 255.0) << rows.front().toStdString();
            break;
        case Wanted::NarrowRange:
            EXPECT_GT(placeOf(rows.front().front()), 0.0) << rows.front().toStdString();
            EXPECT_LT(placeOf(rows.front().back()), 255.0) << rows.front().toStdString();
            break;
        case Wanted::Lighter:
            // A margin of 20 places out of 255 asks for a clear shift, so a small difference in
            // the mean does not pass for the effect of gamma.
            EXPECT_GT(meanPlace(rows), plainGray + 20);
            break;
        case Wanted::Darker:
            EXPECT_LT(meanPlace(rows), plainGray - 20);
            break;
        }
    }
}

TEST(ArtOptions, ProgressLineOnlyOnATerminal)
{
    QTemporaryDir dir;
    const QStringList args = { "-O", dir.path(), Data("gray-ramp.png"), Data("two-colour.png") };
    TerminalRun withStandardError;
    // The progress line goes to standard error, so that has to be on the terminal too for the line
    // to appear.
    withStandardError.StderrToo = true;
    const Outcome terminal = OnTerminal(args, withStandardError);
    EXPECT_EQ(terminal.Status, 0);
    EXPECT_TRUE(terminal.Out.contains("mozarina-convert: 1/2 pictures")) << terminal.Out.toStdString();
    // A carriage return goes back to the start of the line, and the sequence after it erases to
    // the line's end, so nothing of the progress stays on the screen.
    EXPECT_TRUE(terminal.Out.endsWith("\r\x1b[K")) << "the line is cleared at the end";
    // The same arguments without a terminal must leave standard error empty, so that logs and
    // scripts get no progress text.
    EXPECT_EQ(Convert(args).Err, QByteArray());
}

} // namespace
} // namespace mozarina

namespace mozarina {
namespace {

// Status 2 marks a wrong command line, as against 1 for a picture that failed. The picture here is
// one that other tests convert, so the refusal comes from the options.
TEST(ShapeOptions, WrongCombinationsAreUsageErrors)
{
    const struct {
        QStringList Options;
        // The option the message has to mention. Where two options clash, this is the one the user
        // is told about.
        const char* Named;
    } cases[] = {
        { { "--fill" }, "--fill" },
        { { "--fill", "--colour", "none" }, "--fill" },
        { { "--dither", "--match", "shape" }, "--dither" },
        { { "--dither", "--symbols", "braille" }, "--dither" },
        { { "--match", "round" }, "--match" },
        { { "--symbols", "ascii+" }, "--symbols" },
        { { "--symbols", "boxes" }, "--symbols" },
        { { "--symbols", "blocks", "--ascii" }, "--symbols" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options.join(' ').toStdString());
        const Outcome outcome = Convert(c.Options + QStringList { Data("picture.png") });
        EXPECT_EQ(outcome.Status, 2);
        EXPECT_TRUE(outcome.Out.isEmpty());
        EXPECT_TRUE(outcome.Err.contains(c.Named)) << outcome.Err.toStdString();
    }
}

TEST(ShapeOptions, SymbolSetsChooseOnlyTheirCharacters)
{
    // With the space at the end these are 16 characters, one for each way to fill or leave the
    // four quarters of a cell: 2 x 2 x 2 x 2.
    const QString blocks = QString::fromUtf8(
        "\u2588\u2580\u2584\u258C\u2590\u2596\u2597\u2598\u259D\u259A\u259E\u2599\u259B\u259C\u259F ");
    const struct {
        QStringList Options;
        // Says whether a code point may appear in the art. The braille range starts at U+2800, the
        // blank pattern, so an ordinary space is refused there. In the last case --chars narrows
        // the named sets down to its own five characters.
        std::function<bool(char32_t)> Allowed;
    } cases[] = {
        { { "--symbols", "blocks" }, [&](char32_t c) { return blocks.contains(QString::fromUcs4(&c, 1)); } },
        { { "--symbols", "braille" }, [](char32_t c) { return c >= 0x2800 && c <= 0x28FF; } },
        { { "--symbols", "ascii", "--match", "shape" }, [](char32_t c) { return c >= 32 && c < 127; } },
        { { "--symbols", "ascii+blocks", "--chars", QString::fromUtf8(" \u2588\u2580x~") },
            [](char32_t c) { return QString::fromUtf8(" \u2588\u2580x~").contains(QString::fromUcs4(&c, 1)); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options.join(' ').toStdString());
        const Outcome outcome = Convert(QStringList { "-c", "40", "--font", "DejaVu Sans Mono", "-s", "12" } + c.Options
            + QStringList { Data("picture.jpg") });
        ASSERT_EQ(outcome.Status, 0) << outcome.Err.toStdString();
        const QStringList rows = Rows(outcome.Out);
        ASSERT_FALSE(rows.isEmpty());
        for (const QString& row : rows) {
            // Counted in code points, so the width is 40 characters however many UTF-16 units they
            // take.
            EXPECT_EQ(row.toUcs4().size(), 40);
            for (const uint point : row.toUcs4())
                EXPECT_TRUE(c.Allowed(char32_t(point))) << "U+" << std::hex << point;
        }
    }
}

// Checks that foreground and background are set together, and that the page shows the same
// characters as the terminal art.
TEST(ShapeOptions, FilledCellsPaintTheirBackground)
{
    // Left half (200, 40, 30), right half (30, 60, 210).
    const QStringList cases[] = {
        { "--colour", "truecolor", "--fill" },
        { "--colour", "256", "--fill", "--invert" },
        { "--colour", "truecolor", "--fill", "--symbols", "blocks" },
        { "--colour", "256", "--fill", "--symbols", "braille", "--font", "DejaVu Sans Mono" },
    };
    for (const QStringList& options : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const QStringList base = QStringList { "-c", "20" } + options + QStringList { Data("two-colour.png") };
        const Outcome ansi = Convert(base);
        ASSERT_EQ(ansi.Status, 0) << ansi.Err.toStdString();
        // The semicolon in front matters: it matches a background that follows the foreground
        // within one sequence, while a sequence of its own would have "[48" there.
        const QString layer = options.contains("256") ? ";48;5;" : ";48;2;";
        for (const QString& row : Rows(ansi.Out)) {
            // One escape for each half, both layers in it.
            EXPECT_EQ(row.count("\x1b[38;"), 2) << row.toStdString();
            EXPECT_EQ(row.count(layer), 2) << row.toStdString();
            EXPECT_TRUE(row.endsWith("\x1b[0m"));
        }
        const Outcome page = Convert(base + QStringList { "--format", "html" });
        ASSERT_EQ(page.Status, 0) << page.Err.toStdString();
        EXPECT_EQ(PreText(page.Out), WithoutEscapes(ansi.Out));
        // Two backgrounds a row, one for each half of the picture, so on the page too neighbours
        // of the same colours share one element.
        EXPECT_EQ(page.Out.count(";background:#"), 2 * Rows(ansi.Out).size());
    }
}

} // namespace
} // namespace mozarina
