// The HTML page opened in headless Chromium: the art's box on the
// screenshot is the measured cell times the art's size, so the art has the
// picture's proportions, in the faces the page is measured in.

#include "engine/conversion_engine.h"
#include "engine/glyph_set.h"
#include "platform/fonts.h"
#include "run_convert.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace mozarina {
namespace {

int DarkestGray(const QImage& image)
{
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

// The box of the pixels darker than `below` (halfway from white to the
// darkest ink: small braille dots never draw black), in `image`.
QRect InkBox(const QImage& image, int below)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < below)
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage Screenshot(const QString& page, const QString& folder, QSize window)
{
    const QString shot = folder + "/shot.png";
    QStringList args = { "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--force-device-scale-factor=1",
        "--user-data-dir=" + folder + "/profile", "--screenshot=" + shot,
        QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height()),
        QUrl::fromLocalFile(page).toString() };
    if (geteuid() == 0)
        args.prepend("--no-sandbox");
    QProcess chromium;
    chromium.start("chromium", args);
    EXPECT_TRUE(chromium.waitForFinished(90000)) << "chromium did not finish";
    EXPECT_EQ(chromium.exitCode(), 0) << chromium.readAllStandardError().toStdString();
    return QImage(shot);
}

TEST(HtmlInABrowser, TheArtHasThePicturesProportions)
{
    struct Case {
        const char* Name;
        QStringList Options;
        QString Family;
        int Points;
    };
    const Case cases[] = {
        { "the desktop program's face", {}, kScanFace, 5 },
        { "DejaVu Sans Mono 12 pt", { "--font", "DejaVu Sans Mono", "-s", "12" }, "DejaVu Sans Mono", 12 },
        { "IPAGothic 9 pt, ASCII", { "--font", "IPAGothic", "-s", "9", "--ascii" }, "IPAGothic", 9 },
        // The face lacks these: they are drawn from other fonts, whose
        // advances are not the face's.
        { "blocks in the desktop program's face", { "--symbols", "blocks" }, kScanFace, 5 },
        { "braille in the desktop program's face", { "--symbols", "braille" }, kScanFace, 5 },
        { "braille in DejaVu Sans Mono 6 pt", { "--font", "DejaVu Sans Mono", "-s", "6", "--symbols", "braille" },
            "DejaVu Sans Mono", 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const auto [cellW, cellH] = CellExtent(MakeFont(c.Family, c.Points));
        ASSERT_GT(cellW, 0);
        // A black picture whose proportions give a whole number of rows, so
        // the art's box is the picture's shape exactly; every cell takes the
        // darkest glyph.
        const int columns = 90, rows = 36;
        QImage picture(columns * cellW, rows * cellH, QImage::Format_RGB32);
        picture.fill(Qt::black);
        const QString png = dir.filePath("black.png");
        ASSERT_TRUE(picture.save(png));
        const QString page = dir.filePath("art.html");
        const Outcome run
            = Convert(c.Options + QStringList { "-c", QString::number(columns), "--format", "html", "-o", page, png });
        ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
        QFile html(page);
        ASSERT_TRUE(html.open(QIODevice::ReadOnly));
        const QByteArray text = html.readAll();
        EXPECT_TRUE(text.contains(
            QStringLiteral("<!-- tones measured in %1 %2 pt").arg(MapFace(c.Family)).arg(c.Points).toUtf8()))
            << text.left(600).toStdString();

        // The ink of one glyph in its cell, as the engine draws it: the art's
        // ink box is the rest of its box.
        RasterSurface cell;
        SetFont(cell, c.Family, c.Points);
        const std::vector<std::string> characters = c.Options.contains("blocks") ? BlockCharacters()
            : c.Options.contains("braille")                                      ? BrailleCharacters()
            : c.Options.contains("--ascii") || c.Family != kScanFace             ? AsciiCharacters()
                                                                                 : CodePageCharacters();
        const GlyphSet set = MeasureGlyphs(cell, characters, nullptr, ToneMeasure::Mean);
        ASSERT_FALSE(set.GlyphTable.empty());
        // Its form as measured, in whichever font draws it.
        const Glyph& darkest = set.GlyphTable[size_t(set.GrayLookup[0])];
        QImage drawn(set.CellW, set.CellH, QImage::Format_RGB32);
        for (int y = 0; y < set.CellH; ++y)
            for (int x = 0; x < set.CellW; ++x) {
                const int gray = darkest.Form[size_t(y * set.CellW + x)];
                drawn.setPixel(x, y, qRgb(gray, gray, gray));
            }
        const QImage shot = Screenshot(page, dir.path(), QSize(columns * cellW + 200, rows * cellH + 200));
        ASSERT_FALSE(shot.isNull());
        const int below = (255 + std::min(DarkestGray(shot), DarkestGray(drawn)) + 1) / 2;
        const QRect glyph = InkBox(drawn, below);
        ASSERT_FALSE(glyph.isEmpty());
        const QRect ink = InkBox(shot, below);
        ASSERT_FALSE(ink.isEmpty());
        const double width = ink.width() + (cellW - glyph.width());
        const double height = ink.height() + (cellH - glyph.height());
        const double shown = width / height, wanted = double(picture.width()) / picture.height();
        EXPECT_NEAR(shown / wanted, 1.0, 0.02)
            << "art " << width << " x " << height << " px, cell " << cellW << " x " << cellH;
        EXPECT_NEAR(width / (columns * cellW), 1.0, 0.02);
        EXPECT_NEAR(height / (rows * cellH), 1.0, 0.02);
        std::printf("%s: art %.0f x %.0f px for %d x %d cells of %d x %d\n", c.Name, width, height, columns, rows,
            cellW, cellH);
    }
}

} // namespace
} // namespace mozarina
