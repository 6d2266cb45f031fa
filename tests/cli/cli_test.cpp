/*
 * Runs the command line converter on real pictures and checks its exit status, standard output and
 * standard error together. The art it should give is worked out in this process by DesktopText,
 * which makes the engine calls itself, so two routes to the same text are compared byte for byte.
 * The failure tests pin the contract instead: status 1 when a picture, font or output fails,
 * status 2 with the usage text when the options are wrong, and no art either way. Tests share no
 * state; those that write files or depend on the glyph cache work in temporary folders of their
 * own.
 */
#include "data/bad_pictures.h"
#include "data/hostile_pictures.h"
#include "engine/conversion_engine.h"
#include "engine/decoding/picture_file.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"
#include "platform/cp932.h"
#include "run_convert.h"
#include "support/glyph_entry.h"
#include "support/noisy_picture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace mozarina {
namespace {

// The folder is a string literal joined to the slash at compile time, so the name has to be
// relative to the test data folder.
QString Data(const QString& name) { return QStringLiteral(MOZARINA_TEST_DATA "/") + name; }

// The text the desktop program makes: decode, show in picOriginal, convert.
std::string DesktopText(const QString& file, int columns, int fontSize)
{
    const DecodedPicture decoded = LoadPictureFile(file);
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
    // string cannot do. A failed decode is therefore recorded and the rest still runs, so read
    // this failure before any difference in the text.
    EXPECT_TRUE(decoded.Ok()) << decoded.Error;
    RasterSurface original;
    original.SetPicture(ToQImage(decoded.Image));
    RasterSurface cell;
    // The face and size are set on the surface first, because the scan is handed that surface and
    // no font of its own. The same surface goes on to the conversion below.
    SetFont(cell, kScanFace, fontSize);
    GlyphSet engine = ScanGlyphs(cell);
    engine.BuildGrayLookup();
    RasterSurface resized;
    std::string text;
    EXPECT_TRUE(ConvertIntoSurfaces(engine, original, cell, resized, columns, text));
    // Rows are parted by CR LF and the last one has no line break after it. That is the form
    // --crlf has to reproduce exactly; callers wanting plain output must convert it.
    return text;
}

// Each case is converted twice, with --crlf against the text as it stands and without it against
// the same text with its line ends rewritten. The expected text is made once and serves both.
TEST(MozarinaConvert, GivesTheDesktopProgramsTextForEveryFormat)
{
    struct Case {
        QString File;
        int Columns;
        int FontSize;
    };
    // Besides the formats, the sizes matter: widths from 3 to 300 columns and fonts from 3 to 12,
    // so that pictures are both shrunk and enlarged on the way.
    const Case cases[] = {
        { Data("picture.jpg"), 128, 5 },
        { Data("picture.jpg"), 300, 9 },
        { Data("progressive.jpg"), 77, 5 },
        { Data("cmyk.jpg"), 40, 12 },
        { Data("gray.jpg"), 3, 5 }, // one row
        { Data("picture.png"), 200, 5 }, // enlarged: wider than the picture
        { Data("picture.bmp"), 128, 3 },
        { Data("two-frames.gif"), 64, 5 },
        { Data("icon.ico"), 32, 5 },
        { Data("half-transparent.png"), 20, 5 },
        { Data("rgb16-trns.png"), 8, 5 },
        { Data("gray16-ramp.png"), 100, 5 },
        { Data("interlaced.png"), 16, 5 },
        { Data("v3-header.bmp"), 12, 5 },
        { Data("icon-depths.ico"), 16, 5 },
        { Data("many-scans.jpg"), 10, 5 },
        // Stored turned, tagged with the EXIF orientation that stands them
        // upright.
        { Data("orientation-3.jpg"), 30, 5 },
        { Data("orientation-6.jpg"), 30, 5 },
        { Data("orientation-7.jpg"), 48, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File.toStdString() + " -c " + std::to_string(c.Columns) + " -s " + std::to_string(c.FontSize));
        const std::string expected = DesktopText(c.File, c.Columns, c.FontSize);
        const QStringList options = { "-c", QString::number(c.Columns), "-s", QString::number(c.FontSize) };
        const Outcome crlf = Convert(options + QStringList { "--crlf", c.File });
        EXPECT_EQ(crlf.Status, 0);
        EXPECT_EQ(crlf.Err, QByteArray());
        EXPECT_EQ(crlf.Out.toStdString(), expected);

        // Without --crlf every row ends in LF, the last one too.
        std::string lf;
        // Drops a CR only when an LF follows it, so a CR standing alone would stay and show up as
        // a difference. "ab\r\ncd" becomes "ab\ncd", and the LF added after the loop makes it
        // "ab\ncd\n".
        for (size_t i = 0; i < expected.size(); ++i)
            if (!(expected[i] == '\r' && i + 1 < expected.size() && expected[i + 1] == '\n'))
                lf += expected[i];
        lf += '\n';
        const Outcome plain = Convert(options + QStringList { c.File });
        EXPECT_EQ(plain.Status, 0);
        EXPECT_EQ(plain.Out.toStdString(), lf);
    }
}

// The clash depends on timing, so one good run proves little: each format is converted three
// times, each time with glyphs still to be measured.
TEST(MozarinaConvert, PicturesQtDecodesWhileTheGuiStarts)
{
    // With no glyphs cached the GUI application is made to measure them;
    // Qt's readers must not decode beside its making (it crashed one run in
    // four under AddressSanitizer).
    for (const char* name : { "picture.bmp", "two-frames.gif", "icon.ico" }) {
        SCOPED_TRACE(name);
        const std::string expected = DesktopText(Data(name), 60, 3);
        for (int run = 0; run < 3; ++run) {
            // Made inside the loop on purpose. With one folder for all three runs, the later ones
            // could find the glyphs the first had kept and would no longer measure them while
            // decoding.
            QTemporaryDir cache;
            // The two empty arguments are the bytes for standard input and the name of the Qt
            // platform, as other tests here pass them; the last is the folder under which the
            // glyph cache is kept.
            const Outcome converted = Convert({ "--crlf", "-c", "60", "-s", "3", Data(name) }, {}, {}, cache.path());
            EXPECT_EQ(converted.Status, 0) << converted.Err.toStdString();
            EXPECT_EQ(converted.Out.toStdString(), expected);
        }
    }
}

// Checks that sharing the decoding out cannot be seen from outside: the art equals that of a plain
// decode, and damage met part way down is reported as for any other picture.
TEST(MozarinaConvert, BigPictureReadBySeveralReadersGivesTheDesktopProgramsText)
{
    // Big enough that the command line decodes it with several readers,
    // each taking over part way down; 4:2:0 so rows depend on their
    // neighbours.
    const QImage made = NoisyPicture(1600, 1000);
    QTemporaryDir dir;
    const QString file = dir.filePath("big.jpg");
    ASSERT_TRUE(made.save(file, "JPEG", 90));
    // 3 columns give a single row: the lower readers have none to make.
    for (const int columns : { 300, 97, 3 }) {
        SCOPED_TRACE("-c " + std::to_string(columns));
        const Outcome run = Convert({ "--crlf", "-c", QString::number(columns), file });
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Err, QByteArray());
        // No -s was given above, so the 5 here also holds the command line to its default font
        // size.
        EXPECT_EQ(run.Out.toStdString(), DesktopText(file, columns, 5));
    }

    // Cut short, in the part a lower reader passes over or decodes.
    QFile whole(file);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // The cuts are fractions of the file's bytes, not of its rows: a file of 200001 bytes keeps
    // 100000 at 0.5 and 180000 at 0.9, the fraction of a byte being dropped.
    for (const double kept : { 0.5, 0.9 }) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        const QString cut = dir.filePath("cut.jpg");
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes.left(qsizetype(double(bytes.size()) * kept)));
        // Closing writes out what QFile still buffers. Without it the converter could read a file
        // shorter than the cut meant here.
        out.close();
        const Outcome run = Convert({ cut });
        EXPECT_EQ(run.Status, 1);
        // Rows above the cut may decode well, yet none of them may be printed: a damaged picture
        // gives an error and no partial art.
        EXPECT_TRUE(run.Out.isEmpty());
        EXPECT_EQ(run.Err, "mozarina-convert: " + cut.toUtf8() + ": damaged picture (Premature end of JPEG file)\n");
    }
}

// Art made from a named file is the reference. The same bytes through a pipe, and the same picture
// written with -o, must match it.
TEST(MozarinaConvert, StandardInputAndOutputFileGiveTheSameText)
{
    // A pipe named as a file (here standard input's) is read whole too, for
    // each format: what was looked at to tell the format is not lost.
    for (const char* name : { "picture.jpg", "picture.png", "two-frames.gif", "picture.bmp" }) {
        SCOPED_TRACE(name);
        QFile file(Data(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const Outcome fromFile = Convert({ Data(name) });
        // Stops here if the reference run failed, since two runs that both print nothing would
        // compare equal.
        ASSERT_EQ(fromFile.Status, 0);
        // "-" is the converter's own word for standard input, while "/dev/stdin" reaches the same
        // pipe as a path to be opened by name.
        for (const char* pipe : { "-", "/dev/stdin" }) {
            const Outcome fromPipe = Convert({ pipe }, bytes);
            EXPECT_EQ(fromPipe.Status, 0) << pipe << ": " << fromPipe.Err.toStdString();
            EXPECT_EQ(fromPipe.Out, fromFile.Out) << pipe;
        }
    }
    const Outcome fromFile = Convert({ Data("picture.jpg") });

    QTemporaryDir dir;
    const QString target = dir.filePath("art.txt");
    const Outcome toFile = Convert({ "-o", target, Data("picture.jpg") });
    EXPECT_EQ(toFile.Status, 0);
    // With -o the art goes to the file alone; a copy on standard output would be an error.
    EXPECT_TRUE(toFile.Out.isEmpty());
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), fromFile.Out);
}

// The order is the point: start the reader, wait until it has the pipe open, and only then open
// the writing end, send the picture and close.
TEST(MozarinaConvert, NamedPipeWaitsForItsWriter)
{
    // As `mkfifo p; mozarina-convert p & sleep 1; cat picture > p`: the
    // writer comes after the reader has opened the pipe.
    const Outcome fromFile = Convert({ Data("gray-ramp.png") });
    QFile picture(Data("gray-ramp.png"));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const QByteArray bytes = picture.readAll();
    QTemporaryDir dir;
    const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    // Started directly and not through Convert, which hands back a finished Outcome: this test has
    // to act while the converter is still running.
    QProcess process;
    process.start(QStringLiteral(MOZARINA_CONVERT), { QFile::decodeName(pipe) });
    ASSERT_TRUE(process.waitForStarted());
    // Waits until the reader holds the pipe however slowly it starts, then
    // gives it time to find no writer there; a reader that never opens it
    // fails the test instead of hanging it.
    const auto readerHoldsPipe = [&] {
        // On Linux this folder holds one symbolic link for each descriptor the process has open,
        // so a link whose target is the pipe shows that the reader has opened it.
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(process.processId()));
        // QDir::System is needed because Qt counts a link to a pipe among system files; with
        // QDir::Files it would not be listed and the wait would run to its deadline.
        for (const QFileInfo& fd : fds.entryInfoList(QDir::System))
            if (fd.symLinkTarget() == QFile::decodeName(pipe))
                return true;
        return false;
    };
    // Looks every 10 ms for at most 20 s. Running out of time is not reported here; it shows
    // below, when the pipe refuses its writer.
    for (QDeadlineTimer deadline(20000); !readerHoldsPipe() && !deadline.hasExpired();)
        QThread::msleep(10);
    QThread::msleep(300);
    // Never waits: a pipe nobody reads any more refuses its writer.
    const int writer = open(pipe.constData(), O_WRONLY | O_NONBLOCK);
    // A refused open is not asserted at once, so that the converter is still waited for and its
    // error output can go into the message below.
    if (writer >= 0) {
        // Clears O_NONBLOCK, wanted only for the open. A picture larger than the pipe's buffer
        // would otherwise be written in part; now write waits until the reader has taken all the
        // bytes.
        fcntl(writer, F_SETFL, 0);
        EXPECT_EQ(write(writer, bytes.constData(), size_t(bytes.size())), bytes.size());
        // The reader sees the end of the picture only when the last writing end is closed. Left
        // open, it would keep waiting and the 30 s limit below would run out.
        close(writer);
    }
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_GE(writer, 0) << "the reader did not wait: " << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(), fromFile.Out);
}

// The UTF-8 art, passed through Utf8ToCp932, is the expected result; the row lengths are then
// checked separately, so an error shared by both conversions could still show.
TEST(MozarinaConvert, Cp932WritesOneBytePerCharacter)
{
    const Outcome utf8 = Convert({ "-c", "50", "-s", "4", Data("picture.png") });
    const Outcome cp932 = Convert({ "-c", "50", "-s", "4", "--encoding", "cp932", Data("picture.png") });
    ASSERT_EQ(cp932.Status, 0);
    EXPECT_EQ(cp932.Out.toStdString(), Utf8ToCp932(utf8.Out.toStdString()));
    // Splitting at LF gives one piece more than there are line ends, an empty one at the back.
    // "ab\ncd\n" splits into three pieces, and its two line ends keep the first two.
    for (const QByteArray& row : cp932.Out.split('\n').mid(0, cp932.Out.count('\n')))
        EXPECT_EQ(row.size(), 50);
}

// Each bad picture is converted onto a file that already holds text, so one run checks both the
// message and that a failure leaves earlier output alone.
TEST(MozarinaConvert, BadInputNamesTheFileAndTheReason)
{
    std::vector<std::pair<QString, const char*>> cases;
    for (const BadPicture& c : kBadPictures)
        cases.emplace_back(Data(c.File), c.Reason);
    cases.emplace_back(Data("too-flat.png"), "picture too flat");
    for (const BadPicture& c : kHostilePictures)
        cases.emplace_back(Data(c.File), c.Reason);
    QTemporaryDir dir;
    const QString target = dir.filePath("art.txt");
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.toStdString());
        {
            // The inner block ends the life of this QFile, which closes it and writes the text out
            // before the converter starts.
            QFile previous(target);
            ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
            previous.write("previous art\n");
        }
        const Outcome run = Convert({ "-o", target, file });
        EXPECT_EQ(run.Status, 1);
        EXPECT_TRUE(run.Out.isEmpty());
        const QByteArray expected = "mozarina-convert: " + file.toUtf8() + ": " + reason;
        // Only the start is compared, as a reason may be followed by details. The two checks after
        // it, one LF and that LF at the end, make the message exactly one line.
        EXPECT_TRUE(run.Err.startsWith(expected)) << run.Err.toStdString();
        EXPECT_EQ(run.Err.count('\n'), 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.endsWith('\n'));
        // Nothing written: the old file stays, no temporary file is left.
        QFile previous(target);
        ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
        EXPECT_EQ(previous.readAll(), QByteArray("previous art\n"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { "art.txt" });
    }
}

// Walks through the places where reading or writing can fail outside the picture itself. All end
// with status 1, as the options themselves are right.
TEST(MozarinaConvert, UnreadableInputsAndOutputs)
{
    const Outcome folder = Convert({ QStringLiteral(MOZARINA_TEST_DATA) });
    EXPECT_EQ(folder.Status, 1);
    EXPECT_TRUE(folder.Err.contains("is a folder")) << folder.Err.toStdString();

    // Reading this file fails even for root.
    const Outcome unreadable = Convert({ "/proc/self/mem" });
    // "self" is the converter here. The file opens, but a read from its start asks for memory at
    // address 0, where nothing is mapped, so the failure comes from reading and not from opening.
    EXPECT_EQ(unreadable.Status, 1);
    EXPECT_TRUE(unreadable.Err.startsWith("mozarina-convert: /proc/self/mem: cannot be read"))
        << unreadable.Err.toStdString();

    // No bytes are passed, so standard input ends at once. The message says "standard input" and
    // not "-".
    const Outcome emptyStdin = Convert({ "-" });
    EXPECT_EQ(emptyStdin.Status, 1);
    EXPECT_EQ(emptyStdin.Err, QByteArray("mozarina-convert: standard input: empty file\n"));

    const Outcome noFolder = Convert({ "-o", "/nonexistent-folder/art.txt", Data("picture.jpg") });
    EXPECT_EQ(noFolder.Status, 1);
    EXPECT_TRUE(noFolder.Err.startsWith("mozarina-convert: /nonexistent-folder/art.txt: cannot be written"))
        << noFolder.Err.toStdString();

    // Standard output closed: each picture's art fails to be written, and
    // none of it lands on standard error instead.
    for (const QStringList& pictures :
        { QStringList { Data("gray-ramp.png") }, QStringList { Data("gray-ramp.png"), Data("two-colour.png") } }) {
        SCOPED_TRACE(pictures.join(' ').toStdString());
        QProcess closed;
        // The first argument after the script becomes $0, the converter, and the rest become $@.
        // ">&-" closes standard output, and exec puts the converter in the shell's place, so the
        // exit code read below is its own.
        closed.start("/bin/sh",
            QStringList { "-c", "exec \"$0\" \"$@\" >&-", QStringLiteral(MOZARINA_CONVERT), "-c", "30" } + pictures);
        ASSERT_TRUE(closed.waitForFinished(30000));
        EXPECT_EQ(closed.exitCode(), 1);
        const QList<QByteArray> lines = closed.readAllStandardError().split('\n');
        // One line for each picture, plus the empty piece after the last LF: two pictures give
        // three. Asserted because the loop below indexes by picture.
        ASSERT_EQ(lines.size(), pictures.size() + 1);
        for (qsizetype i = 0; i < pictures.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith("mozarina-convert: standard output: ")) << lines[i].toStdString();
        EXPECT_TRUE(lines.back().isEmpty());
    }
}

TEST(MozarinaConvert, ArtTooBigToHoldIsRefused)
{
    // 1 x 20000 pixels at 4096 columns would be tens of millions of rows.
    const Outcome run = Convert({ "-c", "4096", Data("too-tall.png") });
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_TRUE(run.Err.startsWith("mozarina-convert: " + Data("too-tall.png").toUtf8() + ": picture too tall"))
        << run.Err.toStdString();
    // The rows grow with the columns, so 5 columns need about 819 times fewer than 4096 do. The
    // same picture then converts, which shows that the size of the art is refused and not the
    // picture.
    EXPECT_EQ(Convert({ "-c", "5", Data("too-tall.png") }).Status, 0);
}

// One cache folder goes through every state in turn, and the text, status and silence on standard
// error must stay the same throughout.
TEST(MozarinaConvert, TheGlyphCacheChangesNothingInTheText)
{
    QTemporaryDir cache;
    const QString entryFolder = cache.filePath("mozarina");
    const QStringList args = { "--crlf", "-c", "90", "-s", "6", Data("picture.jpg") };
    const std::string expected = DesktopText(Data("picture.jpg"), 90, 6);
    // Gives a path only if the folder holds exactly one file. With none, or a second one left
    // beside it, the path is empty and opening it in rewrite fails the test.
    auto entry = [&] {
        const QStringList files = QDir(entryFolder).entryList(QDir::Files);
        return files.size() == 1 ? entryFolder + "/" + files.front() : QString();
    };
    // Reads the whole entry before emptying it, then writes the changed bytes. The file closes on
    // return, so the next run sees the full change. A failed ASSERT leaves only this lambda, and
    // the step still goes on to its conversion.
    auto rewrite = [&](const std::function<QByteArray(QByteArray)>& change) {
        QFile file(entry());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = change(file.readAll());
        file.resize(0);
        file.write(bytes);
    };
    struct Step {
        const char* Name;
        std::function<void()> Before;
    };
    // The order counts: the first step needs an empty folder, the second the entry left by the
    // first, and those that damage the entry need one to be there. The last puts a plain file in
    // the folder's place, so nothing could be cached after it.
    const Step steps[] = {
        { "measured and kept", [] {} },
        { "taken from the cache", [] {} },
        { "cache cut short", [&] { rewrite([](QByteArray b) { return b.left(b.size() / 3); }); } },
        { "cache of another Qt",
            [&] {
                // Of another cell too, so that the text would show it taken.
                rewrite([](QByteArray b) {
                    // "\nqt " is four characters long, so adding 4 lands on the first one of the
                    // version. "\ncell " is six, and the character after it is swapped between 1
                    // and 2 or set to 1, so it always differs from before.
                    b[b.indexOf("\nqt ") + 4] = '0'; // no Qt's version starts so
                    const qsizetype cellW = b.indexOf("\ncell ") + 6;
                    b[cellW] = b[cellW] == '1' ? '2' : '1';
                    // Has to come after both edits, as it works on the bytes it is given.
                    return Resummed(b);
                });
            } },
        { "cache of nothing but noise", [&] { rewrite([](QByteArray b) { return QByteArray(b.size(), '\x01'); }); } },
        { "cache folder not writable",
            [&] {
                QDir(entryFolder).removeRecursively();
                QFile(entryFolder).open(QIODevice::WriteOnly); // a file where the folder would be
            } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Before();
        const Outcome run = Convert(args, {}, {}, cache.path());
        // A damaged entry or an unusable folder is no error for the user: the run succeeds without
        // a word.
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Err, QByteArray());
        EXPECT_EQ(run.Out.toStdString(), expected);
    }
}

// Every set of glyphs is kept under its own candidates: the art, or the
// error of a character the font lacks, is the same measured, cached, or
// measured again over a damaged entry.
TEST(MozarinaConvert, EveryOptionsGlyphsAreCachedAndChangeNothing)
{
    const QStringList optionSets[] = {
        { "--ascii" }, { "--format", "html" }, { "--match", "shape" },
        { "--symbols", "braille", "--font", "DejaVu Sans Mono", "-s", "12" },
        { "--chars", " .:#", "--measure", "mean" },
        { "--chars", " .\xEF\xBD\xB1", "--font", "DejaVu Sans Mono" }, // no katakana there
    };
    for (const QStringList& options : optionSets) {
        SCOPED_TRACE(options.join(' ').toStdString());
        // A new folder for each set of options, so that the single entry expected below can only
        // come from this set.
        QTemporaryDir cache;
        const QStringList args = options + QStringList { "-c", "40", Data("picture.jpg") };
        const Outcome measured = Convert(args, {}, {}, cache.path());
        const QStringList entries = QDir(cache.filePath("mozarina")).entryList({ "glyphs-*" }, QDir::Files);
        // Holds for the last set too, although its run fails over the missing character: what was
        // measured is kept all the same.
        ASSERT_EQ(entries.size(), 1);
        const Outcome cached = Convert(args, {}, {}, cache.path());
        QFile entry(cache.filePath("mozarina/" + entries.front()));
        ASSERT_TRUE(entry.open(QIODevice::ReadWrite));
        // Half an entry must be noticed and measured again, not used as far as it goes.
        entry.resize(entry.size() / 2);
        entry.close();
        const Outcome remeasured = Convert(args, {}, {}, cache.path());
        for (const Outcome* run : { &cached, &remeasured }) {
            // Compared with the first run and not with 0, because the set with the katakana is
            // meant to fail, each time in the same way.
            EXPECT_EQ(run->Status, measured.Status);
            EXPECT_EQ(run->Out, measured.Out);
            EXPECT_EQ(run->Err, measured.Err);
        }
    }
}

// Runs on Qt's "minimal" platform, where the converter finds no font to draw with. Blank glyphs
// would otherwise turn into art that looks like a success.
TEST(MozarinaConvert, NoFontIsAnErrorNotArtOfSpaces)
{
    // With no glyphs cached, so that the platform's fonts are needed.
    QTemporaryDir cache;
    // A chosen font, or several pictures, meet the same want of fonts.
    const QStringList cases[] = { { Data("picture.jpg") }, { "--font", "DejaVu Sans Mono", Data("picture.jpg") },
        { "--invert", Data("picture.jpg"), Data("picture.png") } };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome run = Convert(args, {}, "minimal", cache.path());
        // Status 1, not 2: the options are right and the system falls short. A family that does
        // not exist, named with --font, is a usage error and gives 2.
        EXPECT_EQ(run.Status, 1);
        EXPECT_TRUE(run.Out.isEmpty());
        EXPECT_TRUE(run.Err.contains("no usable font")) << run.Err.toStdString();
        // One line in the last case too, where two pictures are given: the want of fonts is told
        // once, not for each picture.
        EXPECT_EQ(run.Err.count('\n'), 1);
    }

    // A platform Qt cannot start is reported, not a crash.
    const Outcome unknown = Convert({ Data("picture.jpg") }, {}, "no-such-platform", cache.path());
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_TRUE(unknown.Out.isEmpty());
    EXPECT_TRUE(unknown.Err.startsWith("mozarina-convert: ")) << unknown.Err.toStdString();
    EXPECT_EQ(unknown.Err.count('\n'), 1) << unknown.Err.toStdString();
}

TEST(MozarinaConvert, LinksNoWidgets)
{
    // The command line links no Qt, and its Qt module builds on the engine
    // and the drawing stand-ins only: loading Qt Widgets would be start-up
    // time spent for nothing.
    for (const auto& [file, qt] : { std::pair(MOZARINA_CONVERT, false), std::pair(MOZARINA_QT_MODULE_FILE, true) }) {
        SCOPED_TRACE(file);
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), { QString::fromUtf8(file) });
        // ldd also lists the libraries that other libraries need, so Qt Widgets pulled in
        // indirectly would be found. The skip leaves the whole test, not just this file.
        if (!ldd.waitForFinished(10000) || ldd.exitCode() != 0)
            GTEST_SKIP() << "no ldd";
        const QByteArray libraries = ldd.readAllStandardOutput();
        // The module is expected to list Qt's GUI library, which also shows that ldd's output
        // names Qt libraries when they are there; the absence checks mean something only then.
        EXPECT_EQ(libraries.contains("libQt6Gui"), qt) << libraries.toStdString();
        EXPECT_FALSE(libraries.contains("libQt6Widgets")) << libraries.toStdString();
    }
}

// A table of argument lists with the status each must give: 0 for a conversion or a request for
// information, 2 for anything wrong in the options.
TEST(MozarinaConvert, ExitStatusesOfTheOptions)
{
    struct Case {
        QStringList Args;
        int Status;
    };
    const QString picture = Data("picture.jpg");
    // Limits are tried on both sides: 4096 columns and size 72 pass, while 0, 4097 and 73 fail.
    // "-o" followed by the picture takes it as the output name, which leaves no picture to
    // convert. Two "-" would both read the one standard input.
    const Case cases[] = {
        { { "--help" }, 0 },
        { { "-h" }, 0 },
        { { "--version" }, 0 },
        { { "-V" }, 0 },
        { { "-c", "3", picture }, 0 },
        { { "-c", "4096", "-s", "72", picture }, 0 },
        { { "--columns=20", "--font-size=8", "--encoding=cp932", picture }, 0 },
        { { "-c20", picture }, 0 },
        { { picture, "-c", "20" }, 0 },
        { { "--", picture }, 0 },
        { {}, 2 },
        { { picture, picture }, 0 },
        { { "-", "-" }, 2 },
        { { "-O", "/tmp", "-" }, 2 },
        { { "-o", "/tmp/x", "-O", "/tmp", picture }, 2 },
        { { "-O", "/tmp", picture, picture }, 2 }, // both would be picture.txt
        { { "--colour", "16", picture }, 2 },
        { { "--format", "pdf", picture }, 2 },
        { { "--invert=yes", picture }, 2 },
        { { "--chars", "", picture }, 2 },
        { { "--chars", "ab\tc", picture }, 2 },
        { { "--chars", "漢字", picture }, 2 }, // two cells wide each
        { { "--chars", "ab", "--ascii", picture }, 2 },
        { { "--chars", "aé", "--encoding", "cp932", picture }, 2 },
        { { "--font", "", picture }, 2 },
        { { "--font", "No Such Family 42", picture }, 2 },
        { { "--font", "DejaVu Sans Mono", "--chars", "aｱ", picture }, 2 }, // no katakana in DejaVu
        { { "--size", "20x10", "--stretch", "--cell-ratio", "10:19", picture }, 0 },
        { { "--height", "5", "--normalize", "--gamma", "0.5", "--measure", "white", "--no-invert", picture }, 0 },
        { { "--size", "80", picture }, 2 },
        { { "--size", "0x5", picture }, 2 },
        { { "--size", "80x", picture }, 2 },
        { { "--size", "80x4097", picture }, 2 },
        { { "--height", "0", picture }, 2 },
        { { "--cell-ratio", "1", picture }, 2 },
        { { "--cell-ratio", "0:1", picture }, 2 },
        { { "--cell-ratio", "1:2:3", picture }, 2 },
        { { "--cell-ratio", "1e1:2", picture }, 2 },
        { { "--gamma", "0", picture }, 2 },
        { { "--gamma", "11", picture }, 2 },
        { { "--gamma", "nan", picture }, 2 },
        { { "--measure", "median", picture }, 2 },
        { { "--stretch=yes", picture }, 2 },
        { { "-c", "0", picture }, 2 },
        { { "-c", "4097", picture }, 2 },
        { { "-c", "12x", picture }, 2 },
        { { "-c", "-5", picture }, 2 },
        { { "-c" }, 2 },
        { { "-s", "0", picture }, 2 },
        { { "-s", "73", picture }, 2 },
        { { "--encoding", "latin1", picture }, 2 },
        { { "--crlf=yes", picture }, 2 },
        { { "-o", picture }, 2 },
        { { "--bogus", picture }, 2 },
        { { "-x", picture }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const Outcome run = Convert(c.Args);
        EXPECT_EQ(run.Status, c.Status) << run.Err.toStdString();
        // The usage text after an error goes to standard error, so output sent to a file or a pipe
        // stays empty. Asked for with --help, it goes to standard output, as checked after the
        // loop.
        if (c.Status == 2) {
            EXPECT_TRUE(run.Out.isEmpty());
            EXPECT_TRUE(run.Err.contains("Usage: mozarina-convert")) << run.Err.toStdString();
        }
    }
    EXPECT_TRUE(Convert({ "--help" }).Out.startsWith("Usage: mozarina-convert [options] PICTURE...\n"));
    EXPECT_EQ(Convert({ "--version" }).Out, QByteArray("mozarina-convert 1.0.0\n"));
    EXPECT_EQ(Convert({ "-V" }).Out, QByteArray("mozarina-convert 1.0.0\n"));
    // A usage error names what is wrong.
    EXPECT_TRUE(Convert({ "--font", "No Such Family 42", picture }).Err.contains("\"No Such Family 42\""));
}

} // namespace
} // namespace mozarina
