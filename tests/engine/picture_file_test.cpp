#include "data/bad_pictures.h"
#include "data/hostile_pictures.h"
#include "engine/conversion_engine.h"
#include "engine/decoding/orientation.h"
#include "engine/decoding/picture_file.h"
#include "engine/decoding/reader_bands.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"
#include "platform/stretch_copy.h"
#include "support/noisy_picture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gif_lib.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mozarina {
namespace {

QString Picture(const char* name) { return QStringLiteral(MOZARINA_TEST_DATA "/") + QLatin1String(name); }

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray Bytes(const char* name) { return Bytes(Picture(name)); }

struct Good {
    const char* File;
    int W, H;
    int X, Y; // a pixel to check
    QRgb Expected;
    int Tolerance; // per channel, for lossy formats
};

// Every pixel opaque, as every decoder gives them.
bool Opaque(const Pixels& picture)
{
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            if (ArgbAlpha(picture.Pixel(x, y)) != 0xFF)
                return false;
    return true;
}

void ExpectNear(QRgb actual, QRgb expected, int tolerance)
{
    EXPECT_NEAR(qRed(actual), qRed(expected), tolerance) << std::hex << actual;
    EXPECT_NEAR(qGreen(actual), qGreen(expected), tolerance) << std::hex << actual;
    EXPECT_NEAR(qBlue(actual), qBlue(expected), tolerance) << std::hex << actual;
}

TEST(LoadPictureFile, DecodesEveryFormatToOpaqueRgb32)
{
    const QImage reference = ToQImage(LoadPictureFile(Picture("picture.png")).Image);
    ASSERT_FALSE(reference.isNull());
    const QRgb mid = reference.pixel(80, 60);
    const Good cases[] = {
        { "picture.png", 160, 120, 80, 60, mid, 0 },
        { "picture.bmp", 160, 120, 80, 60, mid, 0 },
        { "picture.jpg", 160, 120, 80, 60, mid, 24 },
        { "progressive.jpg", 160, 120, 80, 60, mid, 24 },
        { "cmyk.jpg", 160, 120, 80, 60, mid, 24 },
        { "gray.jpg", 160, 120, 0, 0, qRgb(0x20, 0x20, 0x20), 8 },
        // Transparent pixels are composed over white.
        { "half-transparent.png", 20, 20, 15, 5, qRgb(255, 255, 255), 0 },
        { "half-transparent.png", 20, 20, 5, 5, qRgb(0, 0, 0), 0 },
        // The first frame of an animation (gray; the second is white).
        { "two-frames.gif", 40, 30, 10, 10, qRgb(0x40, 0x40, 0x40), 0 },
        // The largest image of an icon (48 x 48 black, beside 16 and 32 white).
        { "icon.ico", 48, 48, 24, 24, qRgb(0, 0, 0), 0 },
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.File);
        const DecodedPicture decoded = LoadPictureFile(Picture(c.File));
        ASSERT_TRUE(decoded.Ok()) << decoded.Error;
        EXPECT_TRUE(decoded.Error.empty());
        EXPECT_TRUE(Opaque(decoded.Image));
        EXPECT_EQ(ToQImage(decoded.Image).size(), QSize(c.W, c.H));
        ExpectNear(ToQImage(decoded.Image).pixel(c.X, c.Y), c.Expected, c.Tolerance);
        // From memory exactly the same pixels.
        EXPECT_EQ(ToQImage(LoadPictureBytes(Bytes(c.File)).Image), ToQImage(decoded.Image));
    }
}

TEST(LoadPictureFile, BadInputComesBackAsAReason)
{
    std::vector<std::pair<QString, const char*>> cases;
    for (const BadPicture& c : kBadPictures)
        cases.emplace_back(Picture(c.File), c.Reason);
    for (const BadPicture& c : kHostilePictures)
        cases.emplace_back(Picture(c.File), c.Reason);
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path.toStdString());
        const DecodedPicture decoded = LoadPictureFile(path);
        EXPECT_FALSE(decoded.Ok());
        EXPECT_TRUE(ToQImage(decoded.Image).isNull());
        EXPECT_TRUE(decoded.Error.starts_with(reason)) << decoded.Error;
        if (QFile::exists(path)) {
            EXPECT_EQ(LoadPictureBytes(Bytes(path)).Error, decoded.Error);
        }
    }
    EXPECT_TRUE(LoadPictureFile(QStringLiteral(MOZARINA_TEST_DATA)).Error.starts_with("is a folder"));
    EXPECT_EQ(LoadPictureBytes(QByteArray()).Error, "empty file");
}

// 8 bits of a 16-bit sample, rounded to the nearest.
int Scaled(int v) { return (v * 255 + 32767) / 65535; }

TEST(LoadPictureFile, LayoutsQtsReadersGetWrongGiveTheirExactPixels)
{
    struct Case {
        const char* File;
        QSize Size;
        std::function<QRgb(int x, int y)> Pixel;
    };
    const QRgb white = qRgb(255, 255, 255);
    const Case cases[] = {
        // The tRNS colour is white; one off it is not. Qt's own reader
        // mixes up the channels of this one.
        { "rgb16-trns.png", { 4, 2 },
            [&](int x, int y) {
                const QRgb bottom[] = { white, qRgb(0, 0, 0), white, qRgb(158, 158, 158) };
                return y == 0 ? white : bottom[x];
            } },
        // The same at 8 bits, the kind read without any composing unless
        // its tRNS colour is seen.
        { "rgb8-trns.png", { 4, 2 },
            [&](int x, int y) {
                const QRgb bottom[] = { white, qRgb(0, 0, 0), white, qRgb(158, 158, 159) };
                return y == 0 ? white : bottom[x];
            } },
        // Every 16-bit value once.
        { "gray16-ramp.png", { 256, 256 },
            [](int x, int y) {
                const int v = Scaled(y * 256 + x);
                return qRgb(v, v, v);
            } },
        { "interlaced.png", { 8, 8 }, [](int x, int y) { return qRgb(32 * x, 32 * y, 255 - 16 * (x + y)); } },
        // Bit masks with alpha: the right half transparent.
        { "v3-header.bmp", { 6, 4 }, [&](int x, int y) { return x < 3 ? qRgb(40 * x, 40 * y, 200) : white; } },
        // The 16 x 16 image of 32 bits (red at alpha 128), not the 4- or
        // 8-bit ones of that size before and after it.
        { "icon-depths.ico", { 16, 16 }, [](int, int) { return qRgb(255, 127, 127); } },
        // As many scans as are let through: every coefficient zero.
        { "many-scans.jpg", { 64, 64 }, [](int, int) { return qRgb(128, 128, 128); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const DecodedPicture decoded = LoadPictureFile(Picture(c.File));
        ASSERT_TRUE(decoded.Ok()) << decoded.Error;
        ASSERT_EQ(ToQImage(decoded.Image).size(), c.Size);
        for (int y = 0; y < c.Size.height(); ++y)
            for (int x = 0; x < c.Size.width(); ++x)
                ASSERT_EQ(ToQImage(decoded.Image).pixel(x, y), c.Pixel(x, y))
                    << std::hex << "at " << std::dec << x << ", " << y;
        EXPECT_EQ(ToQImage(LoadPictureBytes(Bytes(Picture(c.File))).Image), ToQImage(decoded.Image));
    }
}

TEST(LoadPictureBytes, PngGivesQtsPixelsWhereQtsReaderIsRight)
{
    // What the formats Qt writes decode to through Qt's reader, composed
    // over white, is what the pictures gave before libpng read them.
    const QImage noisy = NoisyPicture(37, 23);
    QImage alpha = noisy.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            alpha.setPixel(x, y, (alpha.pixel(x, y) & 0xFFFFFF) | QRgb((x * 7 + y * 11) % 256) << 24);
    const QImage::Format formats[]
        = { QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Grayscale8, QImage::Format_Grayscale16,
              QImage::Format_RGBA64, QImage::Format_RGBX64, QImage::Format_Indexed8, QImage::Format_Mono };
    for (const QImage::Format format : formats) {
        SCOPED_TRACE(format);
        QByteArray bytes;
        QBuffer out(&bytes);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(alpha.convertToFormat(format).save(&out, "PNG"));
        const QImage qt = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(qt.isNull());
        const DecodedPicture decoded = LoadPictureBytes(bytes);
        ASSERT_TRUE(decoded.Ok()) << decoded.Error;
        ASSERT_EQ(ToQImage(decoded.Image).size(), qt.size());
        for (int y = 0; y < qt.height(); ++y) {
            for (int x = 0; x < qt.width(); ++x) {
                const QRgb p = qt.pixel(x, y);
                const int a = qAlpha(p);
                auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
                ASSERT_EQ(ToQImage(decoded.Image).pixel(x, y), qRgb(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p))))
                    << "at " << x << ", " << y;
            }
        }
    }
}

TEST(LoadPictureBytes, PngImageOfAnIconIsReadAsAnyPng)
{
    // An icon whose one image is the 16-bit tRNS PNG: the same pixels as
    // the PNG alone.
    const QByteArray png = Bytes(Picture("rgb16-trns.png"));
    QByteArray icon("\0\0\1\0\1\0", 6);
    const char entry[8] = { 4, 2, 0, 0, 1, 0, 48, 0 };
    icon.append(entry, 8);
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            icon.append(char(v >> (8 * i)));
    };
    u32(quint32(png.size()));
    u32(22);
    icon.append(png);
    const DecodedPicture decoded = LoadPictureBytes(icon);
    ASSERT_TRUE(decoded.Ok()) << decoded.Error;
    EXPECT_EQ(ToQImage(decoded.Image), ToQImage(LoadPictureBytes(png).Image));
    EXPECT_TRUE(LoadPictureBytes(icon.left(icon.size() - 10)).Error.starts_with("damaged picture"));
}

TEST(LoadPictureFile, QtsAllocationLimitIsSetOnceNotOnEveryDecode)
{
    // The limit is one global; written on every decode it would be written
    // from many threads at once.
    for (const char* name : { "picture.bmp", "two-frames.gif", "icon.ico" })
        ASSERT_TRUE(LoadPictureFile(Picture(name)).Ok()) << name;
    const int ours = QImageReader::allocationLimit();
    EXPECT_EQ(qint64(ours) << 20, kMaxDecodedBytes) << "the program's own limit, not a looser one";
    QImageReader::setAllocationLimit(ours + 1);
    for (const char* name : { "picture.bmp", "two-frames.gif", "icon.ico" })
        EXPECT_TRUE(LoadPictureFile(Picture(name)).Ok()) << name;
    EXPECT_EQ(QImageReader::allocationLimit(), ours + 1);
    QImageReader::setAllocationLimit(ours);
}

TEST(LoadPictureFile, APipeGivesTheFilesPixels)
{
    // A named pipe (or a shell's <(...)) can be read once, in order: each
    // format must still see its first bytes twice, once to be told apart.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("picture");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A reader that stops early closes the pipe under the writer.
    ::signal(SIGPIPE, SIG_IGN);
    const QStringList files
        = { Picture("picture.jpg"), Picture("progressive.jpg"), Picture("picture.png"), Picture("picture.bmp"),
              Picture("two-frames.gif"), Picture("icon-depths.ico"), Picture("interlaced.png"), Picture("cut.gif") };
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray bytes = Bytes(file);
        // The writer opens the pipe in its own thread: that open waits for
        // the reader, so no byte is written into a pipe nobody holds (its
        // data would be dropped with the last descriptor, and the reader
        // then waits for a writer forever). A reader that stops early
        // makes the writer's next write fail instead of blocking.
        std::thread writer([&] {
            const int out = open(QFile::encodeName(fifo).constData(), O_WRONLY);
            if (out < 0)
                return;
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n = write(out, bytes.constData() + at, size_t(bytes.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            close(out);
        });
        const DecodedPicture piped = LoadPictureFile(fifo);
        writer.join();
        const DecodedPicture stored = LoadPictureFile(file);
        EXPECT_EQ(piped.Error, stored.Error);
        EXPECT_EQ(ToQImage(piped.Image), ToQImage(stored.Image));
    }
}

TEST(PictureRows, StreamedRowsShrinkExactlyLikeTheWholePicture)
{
    // The command line shrinks rows as they are decoded; the window
    // stretch-copies the whole decoded picture. Both must give the same
    // pixels, for each format and for shrinking and enlarging alike.
    QStringList files;
    for (const char* name : { "picture.jpg", "progressive.jpg", "cmyk.jpg", "gray.jpg", "picture.png", "picture.bmp",
             "icon.ico", "two-frames.gif", "half-transparent.png" })
        files << Picture(name);
    for (const char* name :
        { "rgb16-trns.png", "gray16-ramp.png", "interlaced.png", "v3-header.bmp", "icon-depths.ico", "many-scans.jpg" })
        files << Picture(name);
    const QSize targets[] = { { 37, 11 }, { 160, 120 }, { 300, 171 }, { 1, 1 } };
    for (const QString& path : files) {
        const std::string file = path.toStdString();
        const DecodedPicture decoded = LoadPictureFile(path);
        ASSERT_TRUE(decoded.Ok()) << file;
        RasterSurface original;
        original.SetPicture(ToQImage(decoded.Image));
        for (const QSize& target : targets) {
            SCOPED_TRACE(file + " to " + std::to_string(target.width()) + "x" + std::to_string(target.height()));
            RasterSurface whole(target.width(), target.height());
            ASSERT_TRUE(whole.StretchCopy(
                0, 0, target.width(), target.height(), original, 0, 0, original.Width(), original.Height()));

            const OpenedPicture opened = OpenPictureFile(path);
            ASSERT_TRUE(opened.Ok()) << opened.Error;
            RowSource& rows = *opened.Rows;
            ASSERT_EQ(QSize(rows.Width(), rows.Height()), ToQImage(decoded.Image).size());
            RasterSurface streamed(target.width(), target.height());
            StretchRows shrink(rows.Width(), rows.Height(), target.width(), target.height());
            std::vector<QRgb> line(size_t(rows.Width()));
            for (int y = 0; y < rows.Height(); ++y) {
                ASSERT_TRUE(rows.ReadRow(line.data()));
                shrink.AddRow(line.data(), [&](int row, const QRgb* pixels) {
                    std::copy_n(pixels, target.width(), reinterpret_cast<QRgb*>(streamed.Image().scanLine(row)));
                });
            }
            EXPECT_FALSE(rows.ReadRow(line.data())) << "no row past the last";
            EXPECT_EQ(streamed.Image(), whole.Image());
        }
    }
}

TEST(PictureRows, ASecondReaderPassingOverRowsGoesOnWithTheSameRows)
{
    // The command line lets a second reader take over part way down a big
    // picture. Whatever row it starts at, passed over at once or in two
    // steps, its rows must be those of the whole picture.
    const char* files[] = { "picture.jpg", "cmyk.jpg", "gray.jpg", "picture.bmp" };
    for (const char* file : files) {
        const DecodedPicture decoded = LoadPictureFile(Picture(file));
        ASSERT_TRUE(decoded.Ok()) << file;
        const QByteArray bytes = Bytes(file);
        const OpenedPicture opened = OpenPictureBytes(bytes);
        ASSERT_TRUE(opened.Ok());
        RowSource& first = *opened.Rows;
        std::vector<QRgb> line(size_t(first.Width()));
        for (int start = 0; start <= first.Height(); ++start) {
            for (const bool twoSteps : { false, true }) {
                SCOPED_TRACE(
                    std::string(file) + " from row " + std::to_string(start) + (twoSteps ? " in two steps" : ""));
                const std::unique_ptr<RowSource> second = first.Another();
                ASSERT_TRUE(second);
                ASSERT_EQ(QSize(second->Width(), second->Height()), ToQImage(decoded.Image).size());
                if (twoSteps)
                    ASSERT_TRUE(second->SkipRows(start / 2) && second->SkipRows(start - start / 2));
                else
                    ASSERT_TRUE(second->SkipRows(start));
                for (int y = start; y < std::min(start + 17, first.Height()); ++y) {
                    ASSERT_TRUE(second->ReadRow(line.data()));
                    ASSERT_TRUE(std::equal(line.begin(), line.end(),
                        reinterpret_cast<const QRgb*>(ToQImage(decoded.Image).constScanLine(y))))
                        << "row " << y;
                }
                if (start == first.Height()) {
                    EXPECT_FALSE(second->ReadRow(line.data())) << "no row past the last";
                }
            }
        }
        EXPECT_FALSE(first.Another()->SkipRows(first.Height() + 1)) << "no passing over more rows than there are";
        EXPECT_EQ(PlanBandStarts(first.Height(), first.Width(), 4, first.PassCost(), first.RowStep()).size(), 1u)
            << "too small to be worth more threads";
    }

    // A progressive picture's data is all held at once: not twice.
    const OpenedPicture progressive = OpenPictureFile(Picture("progressive.jpg"));
    ASSERT_TRUE(progressive.Ok());
    EXPECT_FALSE(progressive.Rows->Another());

    // Passing over a PNG's rows costs as much as reading them: no second
    // reader; the rows after those passed over are exact all the same.
    const DecodedPicture png = LoadPictureFile(Picture("picture.png"));
    ASSERT_TRUE(png.Ok());
    for (const int start : { 0, 1, 59, 119 }) {
        const OpenedPicture opened = OpenPictureBytes(Bytes("picture.png"));
        ASSERT_TRUE(opened.Ok());
        EXPECT_FALSE(opened.Rows->Another());
        std::vector<QRgb> line(size_t(opened.Rows->Width()));
        ASSERT_TRUE(opened.Rows->SkipRows(start) && opened.Rows->ReadRow(line.data())) << start;
        EXPECT_TRUE(std::equal(
            line.begin(), line.end(), reinterpret_cast<const QRgb*>(ToQImage(png.Image).constScanLine(start))))
            << "row " << start;
    }

    // Damage is found when passing over it, too.
    if (const OpenedPicture truncated = OpenPictureFile(Picture("truncated.jpg")); truncated.Ok()) {
        const std::unique_ptr<RowSource> second = truncated.Rows->Another();
        ASSERT_TRUE(second);
        std::vector<QRgb> line(size_t(second->Width()));
        EXPECT_FALSE(second->SkipRows(second->Height() - 1) && second->ReadRow(line.data()));
        EXPECT_TRUE(second->Error().starts_with("damaged picture")) << second->Error();
    }
}

TEST(LoadPictureFile, BigJpegDecodedBySeveralReadersGivesEveryRowOfOne)
{
    const QImage made = NoisyPicture(1500, 900);
    QTemporaryDir dir;
    const QString file = dir.filePath("big.jpg");
    ASSERT_TRUE(made.save(file, "JPEG", 85));
    const OpenedPicture opened = OpenPictureFile(file);
    ASSERT_TRUE(opened.Ok());
    RowSource& one = *opened.Rows;
    for (int readers = 2; readers <= 4; ++readers) {
        const std::vector<int> starts
            = PlanBandStarts(one.Height(), one.Width(), readers, one.PassCost(), one.RowStep());
        ASSERT_EQ(starts.size(), size_t(readers)) << "big enough for " << readers << " readers";
        EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()) && starts[1] > 0 && starts.back() < one.Height());
    }

    const DecodedPicture decoded = LoadPictureFile(file);
    ASSERT_TRUE(decoded.Ok()) << decoded.Error;
    ASSERT_EQ(ToQImage(decoded.Image).size(), made.size());
    std::vector<QRgb> line(size_t(one.Width()));
    for (int y = 0; y < one.Height(); ++y) {
        ASSERT_TRUE(one.ReadRow(line.data()));
        ASSERT_TRUE(std::equal(
            line.begin(), line.end(), reinterpret_cast<const QRgb*>(ToQImage(decoded.Image).constScanLine(y))))
            << "row " << y;
    }

    QFile whole(file);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    for (const double kept : { 0.3, 0.95 }) {
        const DecodedPicture cut = LoadPictureBytes(bytes.left(qsizetype(double(bytes.size()) * kept)));
        EXPECT_FALSE(cut.Ok()) << "kept " << kept;
        EXPECT_EQ(cut.Error, "damaged picture (Premature end of JPEG file)") << "kept " << kept;
    }
}

TEST(LoadPictureFile, AnArithmeticJpegWhoseDataEndsAboveItsFlatRowsIsWhole)
{
    // Its coder drops the zero bytes that would code the white rows: the
    // decoder reaches the end marker in the 12th of 32 rows of blocks, and
    // the picture is the one coded with Huffman tables all the same. So a
    // file cut short and closed with an end marker cannot be told by that.
    const DecodedPicture arithmetic = LoadPictureFile(Picture("arithmetic-flat-bottom.jpg"));
    ASSERT_TRUE(arithmetic.Ok()) << arithmetic.Error;
    EXPECT_EQ(ToQImage(arithmetic.Image), ToQImage(LoadPictureFile(Picture("huffman-flat-bottom.jpg")).Image));
}

TEST(PictureRows, DamageFoundWhileStreamingIsReported)
{
    // The header of a cut-off JPEG reads fine; the damage shows in its rows.
    const OpenedPicture opened = OpenPictureFile(Picture("truncated.jpg"));
    if (!opened.Ok()) {
        EXPECT_TRUE(opened.Error.starts_with("damaged picture"));
        return;
    }
    RowSource& rows = *opened.Rows;
    std::vector<QRgb> line(size_t(rows.Width()));
    bool failed = false;
    for (int y = 0; y < rows.Height() && !failed; ++y)
        failed = !rows.ReadRow(line.data());
    EXPECT_TRUE(failed);
    EXPECT_TRUE(rows.Error().starts_with("damaged picture")) << rows.Error();
}

} // namespace
} // namespace mozarina

namespace mozarina {
namespace {

TEST(LoadPictureBytes, DamagedBytesNeverCrash)
{
    // Every fixture with bytes overwritten, cut or both, deterministically:
    // each comes back as a picture or as a reason, never as a crash.
    const char* files[]
        = { "picture.jpg", "progressive.jpg", "cmyk.jpg", "picture.png", "picture.bmp", "icon.ico", "two-frames.gif" };
    std::mt19937 random(11);
    for (const char* file : files) {
        const QByteArray original = Bytes(file);
        for (int round = 0; round < 40; ++round) {
            QByteArray bytes = original;
            const int flips = 1 + int(random() % 8);
            for (int k = 0; k < flips; ++k)
                bytes[int(random() % unsigned(bytes.size()))] = char(random());
            if (round % 3 == 0)
                bytes.truncate(int(random() % unsigned(bytes.size())) + 1);
            const DecodedPicture decoded = LoadPictureBytes(bytes);
            EXPECT_NE(decoded.Ok(), !decoded.Error.empty()) << file << " round " << round;
            if (decoded.Ok()) {
                EXPECT_TRUE(Opaque(decoded.Image));
            }
        }
    }
}

} // namespace
} // namespace mozarina

namespace mozarina {
namespace {

// tests/data/orientation-N.jpg: one upright 3 x 2 picture of blocks of 16
// pixels (red, yellow, green over blue, magenta, black), stored turned the
// way EXIF orientation N undoes and tagged N (ImageMagick and exif(1)).
QString OrientationFixture(int n) { return QStringLiteral(MOZARINA_TEST_DATA "/orientation-%1.jpg").arg(n); }

constexpr QRgb kUprightBlocks[2][3] = {
    { qRgb(255, 0, 0), qRgb(255, 255, 0), qRgb(0, 255, 0) },
    { qRgb(0, 0, 255), qRgb(255, 0, 255), qRgb(0, 0, 0) },
};

// The JPEG `jpeg` with the EXIF segment of a fixture tagged `orientation`.
QByteArray Tagged(const QByteArray& jpeg, int orientation)
{
    QFile file(OrientationFixture(orientation));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray fixture = file.readAll();
    // SOI, then APP1: marker, two bytes of length counting themselves.
    const int length = (quint8(fixture[4]) << 8) | quint8(fixture[5]);
    return jpeg.left(2) + fixture.mid(2, 2 + length) + jpeg.mid(2);
}

// The whole upright picture stretched by the desktop program's copy.
QImage StretchedWhole(const QImage& upright, QSize size)
{
    RasterSurface original;
    original.SetPicture(upright);
    RasterSurface resized(size.width(), size.height());
    EXPECT_TRUE(
        resized.StretchCopy(0, 0, size.width(), size.height(), original, 0, 0, upright.width(), upright.height()));
    return resized.Image();
}

TEST(PictureOrientation, EveryExifOrientationComesOutUpright)
{
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        const OpenedPicture opened = OpenPictureFile(OrientationFixture(n));
        ASSERT_TRUE(opened.Ok()) << opened.Error;
        EXPECT_EQ(opened.Orientation, n);
        EXPECT_EQ(QSize(opened.UprightWidth(), opened.UprightHeight()), QSize(48, 32));
        for (const DecodedPicture& decoded :
            { LoadPictureFile(OrientationFixture(n)), LoadPictureBytes(Bytes(OrientationFixture(n))) }) {
            ASSERT_TRUE(decoded.Ok()) << decoded.Error;
            ASSERT_EQ(ToQImage(decoded.Image).size(), QSize(48, 32));
            for (int row = 0; row < 2; ++row)
                for (int column = 0; column < 3; ++column)
                    ExpectNear(
                        ToQImage(decoded.Image).pixel(column * 16 + 8, row * 16 + 8), kUprightBlocks[row][column], 8);
        }
    }
}

// An EXIF segment (APP1 with its marker) of one directory of `entries`,
// each tag, format, count and the first short of its value, in either
// byte order; `tail` bytes after the directory.
struct ExifEntry {
    quint16 Tag, Format;
    quint32 Count;
    quint16 Value;
};
QByteArray ExifSegment(std::initializer_list<ExifEntry> entries, bool big = true, int claimed = -1, int tail = 0,
    quint16 magic = 42, const char* header = "Exif\0\0")
{
    QByteArray tiff;
    auto put16 = [&](quint32 v) {
        const char b[2] = { char(big ? v >> 8 : v), char(big ? v : v >> 8) };
        tiff.append(b, 2);
    };
    auto put32 = [&](quint32 v) { big ? (put16(v >> 16), put16(v & 0xFFFF)) : (put16(v & 0xFFFF), put16(v >> 16)); };
    tiff.append(big ? "MM" : "II", 2);
    put16(magic);
    put32(8);
    put16(claimed >= 0 ? quint32(claimed) : quint32(entries.size()));
    for (const ExifEntry& e : entries) {
        put16(e.Tag);
        put16(e.Format);
        put32(e.Count);
        put16(e.Value);
        put16(0);
    }
    put32(0);
    tiff.append(tail, '\0');
    const QByteArray payload = QByteArray(header, 6) + tiff;
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

TEST(PictureOrientation, ReadWithoutLibexifAsLibexifReadsIt)
{
    // A JPEG without EXIF (SOI, JFIF, the rest) to put segments into.
    const QByteArray tagged = Bytes(OrientationFixture(1));
    const int exifLength = (quint8(tagged[4]) << 8) | quint8(tagged[5]);
    const QByteArray plain = tagged.left(2) + tagged.mid(4 + exifLength);
    ASSERT_EQ(quint8(plain[3]), 0xE0);
    const int jfifEnd = 4 + ((quint8(plain[4]) << 8) | quint8(plain[5]));
    const QByteArray soi = plain.left(2), jfif = plain.mid(2, jfifEnd - 2), rest = plain.mid(jfifEnd);
    const QByteArray six = ExifSegment({ { 0x0112, 3, 1, 6 } });
    const QByteArray xmp = QByteArray("\xFF\xE1\x00\x10http://ns.ado", 16);
    const QByteArray icc = QByteArray("\xFF\xE2\x00\x06ICC_", 8);
    const QByteArray comment = QByteArray("\xFF\xFE\x00\x04hi", 6);
    const int dqtLength = (quint8(rest[2]) << 8) | quint8(rest[3]);
    const int sos = int(rest.indexOf("\xFF\xDA"));
    const struct {
        const char* Name;
        QByteArray Jpeg;
        int Orientation; // 0: whatever libexif says
    } cases[] = {
        { "no EXIF", plain, 1 },
        { "EXIF first", soi + six + jfif + rest, 6 },
        { "EXIF after JFIF", soi + jfif + six + rest, 6 },
        { "little-endian", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 8 } }, false) + rest, 8 },
        { "among other tags",
            soi + jfif + ExifSegment({ { 0x010F, 2, 4, 0x4142 }, { 0x0112, 3, 1, 3 }, { 0x0128, 3, 1, 2 } }) + rest,
            3 },
        { "no orientation tag", soi + jfif + ExifSegment({ { 0x0128, 3, 1, 2 } }) + rest, 1 },
        { "out of range 0", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 0 } }) + rest, 1 },
        { "out of range 9", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 9 } }) + rest, 1 },
        { "beyond the first 8 KiB", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 5 } }, true, -1, 9000) + rest, 5 },
        { "cut in the EXIF segment", (soi + jfif + ExifSegment({ { 0x0112, 3, 1, 5 } }, true, -1, 9000)).left(5000),
            0 },
        { "as a long", soi + jfif + ExifSegment({ { 0x0112, 4, 1, 6 } }, false) + rest, 0 },
        { "two shorts", soi + jfif + ExifSegment({ { 0x0112, 3, 2, 6 } }) + rest, 0 },
        { "twice", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 6 }, { 0x0112, 3, 1, 3 } }) + rest, 0 },
        { "directory cut short", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 6 } }, true, 5) + rest, 0 },
        { "wrong magic", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 6 } }, true, -1, 0, 43) + rest, 0 },
        { "not EXIF", soi + jfif + ExifSegment({ { 0x0112, 3, 1, 6 } }, true, -1, 0, 42, "Exig\0\0") + rest, 0 },
        { "after XMP", soi + jfif + xmp + six + rest, 0 },
        { "after ICC", soi + jfif + icc + six + rest, 0 },
        { "after a comment", soi + jfif + comment + six + rest, 0 },
        { "after the tables", soi + jfif + rest.left(4 + dqtLength) + six + rest.mid(4 + dqtLength), 0 },
        { "in the picture data", soi + jfif + rest.left(sos + 4) + six + rest.mid(sos + 4), 0 },
        { "SOI alone", soi, 0 },
        { "a stray byte", soi + jfif + QByteArray(1, '\0') + six + rest, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto bytes = PictureBytes::FromMemory(ByteVector(c.Jpeg.begin(), c.Jpeg.end()));
        const int libexif = JpegOrientationByLibexif(*bytes);
        EXPECT_EQ(JpegOrientation(*bytes), libexif);
        if (c.Orientation != 0) {
            EXPECT_EQ(libexif, c.Orientation);
        }
    }
}

TEST(PictureOrientation, ReadersOfATurnedPictureNeverDetachIt)
{
    // QImage::bits() may detach and counts every call in the cache key's
    // low half; called from several readers at once, that is a data race.
    // The pixels' place is taken once, before the readers start.
    QByteArray big;
    {
        QBuffer buffer(&big);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(NoisyPicture(1500, 900).save(&buffer, "JPEG", 85));
    }
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        const DecodedPicture decoded = LoadPictureBytes(Tagged(big, n));
        ASSERT_TRUE(decoded.Ok()) << decoded.Error;
        EXPECT_EQ(ToQImage(decoded.Image), ToQImage(Oriented(LoadPictureBytes(big).Image, n)));
    }
}

TEST(PictureOrientation, ShrinkingStoredRowsThenTurningEqualsTurningThenShrinking)
{
    // The streamed shrink works in the stored orientation and turns the
    // small result; box averaging commutes with flips and transposes, so
    // the pixels must be exactly those of the upright picture shrunk.
    struct Target {
        int Columns, CellW, CellH;
    };
    const Target targets[] = { { 7, 7, 12 }, { 48, 7, 12 }, { 5, 3, 3 }, { 100, 5, 9 }, { 2, 3, 2 } };
    QByteArray big;
    {
        QBuffer buffer(&big);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(NoisyPicture(1500, 900).save(&buffer, "JPEG", 85));
    }
    const GlyphSet engine;
    for (int n = 1; n <= 8; ++n) {
        // A big one is read by several readers, each in the stored order.
        for (const bool large : { false, true }) {
            const QByteArray bytes = large ? Tagged(big, n) : Bytes(OrientationFixture(n));
            const DecodedPicture whole = LoadPictureBytes(bytes);
            ASSERT_TRUE(whole.Ok()) << whole.Error;
            for (const Target& t : targets) {
                SCOPED_TRACE("orientation " + std::to_string(n) + (large ? " large" : " small") + " at "
                    + std::to_string(t.Columns) + " columns");
                const QSize size = ResizedSize(
                    ToQImage(whole.Image).width(), ToQImage(whole.Image).height(), t.Columns, t.CellW, t.CellH);
                const Conversion streamed
                    = ConvertPicture(OpenPictureBytes(bytes), t.Columns, t.CellW, t.CellH, engine);
                ASSERT_TRUE(streamed.Ok()) << streamed.Error;
                EXPECT_EQ(ToQImage(streamed.Shrunk), StretchedWhole(ToQImage(whole.Image), size));
                EXPECT_EQ(streamed.Text, PictureToText(streamed.Shrunk, engine).value());
            }
        }
    }
}

} // namespace
} // namespace mozarina

namespace mozarina {
namespace {

TEST(PictureFileChanging, FileCutShortOrRemovedWhileReadIsDamagedNeverACrash)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("big.jpg");
    ASSERT_TRUE(NoisyPicture(1500, 900).save(file, "JPEG", 85));
    const QByteArray path = QFile::encodeName(file);
    // A first reader part way down and a second one from the top, then the
    // file shrinks to nothing, or is cut in the middle of what is read.
    for (const double kept : { 0.0, 0.3 }) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        const OpenedPicture opened = OpenPictureFile(file);
        ASSERT_TRUE(opened.Ok()) << opened.Error;
        RowSource& first = *opened.Rows;
        const std::unique_ptr<RowSource> second = first.Another();
        ASSERT_TRUE(second);
        std::vector<QRgb> line(size_t(first.Width()));
        for (int y = 0; y < 20; ++y)
            ASSERT_TRUE(first.ReadRow(line.data()));
        ASSERT_EQ(::truncate(path.constData(), off_t(double(QFileInfo(file).size()) * kept)), 0);
        for (RowSource* reader : { &first, second.get() }) {
            bool failed = false;
            for (int y = 0; y < reader->Height() && !failed; ++y)
                failed = !reader->ReadRow(line.data());
            EXPECT_TRUE(failed);
            EXPECT_TRUE(reader->Error().starts_with("damaged picture")) << reader->Error();
        }
        ASSERT_TRUE(NoisyPicture(1500, 900).save(file, "JPEG", 85));
    }

    // Cut or removed by another thread while several readers decode it
    // whole: a picture or damage, whichever the race gives.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(NoisyPicture(1500, 900).save(file, "JPEG", 85));
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
            if (round % 2)
                ::unlink(path.constData());
            else
                ::truncate(path.constData(), 1000);
        });
        const DecodedPicture decoded = LoadPictureFile(file);
        cutter.join();
        if (!decoded.Ok()) {
            EXPECT_TRUE(decoded.Error.starts_with("damaged picture") || decoded.Error == "no such file")
                << decoded.Error;
        }
    }
}

TEST(PictureFileChanging, FileWithoutReadPermissionSaysSo)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("locked.jpg");
    QFile::copy(Picture("picture.jpg"), file);
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::WriteOwner));
    const auto reason = [&] { return OpenPictureFile(file).Error; };
    if (::geteuid() != 0) {
        EXPECT_EQ(reason(), "cannot be read (permission denied)");
        return;
    }
    // Root reads every file: the check runs as nobody in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool asNobody = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(!asNobody ? 2 : reason() == "cannot be read (permission denied)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace mozarina

namespace mozarina {
namespace {

// A BMP of 8-bit (RLE8) or 4-bit (RLE4) run-length data and a palette.
QByteArray RunLengthBmp(int w, int h, int bits, const QByteArray& runs, const std::vector<QRgb>& palette)
{
    QByteArray out("BM");
    auto u16 = [&](int v) { out.append(char(v & 255)).append(char((v >> 8) & 255)); };
    auto u32 = [&](qint64 v) {
        u16(int(v & 0xFFFF));
        u16(int((v >> 16) & 0xFFFF));
    };
    const qint64 offset = 14 + 40 + 4 * qint64(palette.size());
    u32(offset + runs.size());
    u32(0);
    u32(offset);
    u32(40);
    u32(w);
    u32(h);
    u16(1);
    u16(bits);
    u32(bits == 8 ? 1 : 2);
    u32(runs.size());
    u32(2835);
    u32(2835);
    u32(qint64(palette.size()));
    u32(0);
    for (const QRgb c : palette)
        out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
    return out + runs;
}

TEST(LoadPictureFile, RunLengthBitmapsWhoseRunsSetEveryPixelGiveQtsPixels)
{
    // Runs and absolute stretches in random lengths, every row whole: where
    // Qt's reader sets every pixel, it is right.
    std::mt19937 random(5);
    for (const int bits : { 8, 4 }) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("RLE" + std::to_string(bits) + " round " + std::to_string(round));
            const int w = 1 + int(random() % 40), h = 1 + int(random() % 12), colours = 1 << bits;
            std::vector<QRgb> palette;
            for (int i = 0; i < colours; ++i)
                palette.push_back(qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
            QByteArray runs;
            for (int row = 0; row < h; ++row) {
                for (int x = 0; x < w;) {
                    const int n = std::min(w - x, 1 + int(random() % 12));
                    if (n >= 3 && random() % 2) {
                        runs.append('\0').append(char(n));
                        const int bytes = bits == 8 ? n : (n + 1) / 2;
                        for (int i = 0; i < (bytes + 1) / 2 * 2; ++i)
                            runs.append(char(random() % 256));
                    } else {
                        runs.append(char(n)).append(char(random() % 256));
                    }
                    x += n;
                }
                runs.append('\0').append(row + 1 == h ? '\1' : '\0');
            }
            const QByteArray bmp = RunLengthBmp(w, h, bits, runs, palette);
            const QImage qt = QImage::fromData(bmp, "BMP").convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(qt.isNull());
            const DecodedPicture ours = LoadPictureBytes(bmp);
            ASSERT_TRUE(ours.Ok()) << ours.Error;
            EXPECT_EQ(ToQImage(ours.Image), qt);
        }
    }
}

TEST(LoadPictureFile, PixelsARunLengthBitmapNeverSetAreItsFirstColour)
{
    // P the palette's first colour, which no run names; W white, B black.
    struct Case {
        const char* File;
        std::vector<const char*> Rows;
    };
    const Case cases[] = {
        // Ended after its second row from the bottom.
        { "rle8-early-end.bmp", { "PPPPPPPP", "PPPPPPPP", "PPPPPPPP", "PPPPPPPP", "PPBBBBBB", "WWWWWWWW" } },
        // A delta over part of a row, then one past the top.
        { "rle4-delta-past.bmp", { "PPPPPPPP", "PPPPPPPP", "PPPPPPPP", "PPPPPPPP", "PPPPPPBB", "WBWBPPPP" } },
    };
    const std::map<char, QRgb> colours
        = { { 'P', qRgb(0x30, 0x60, 0x90) }, { 'W', qRgb(255, 255, 255) }, { 'B', qRgb(0, 0, 0) } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        // After another picture's decoding, whose pixels the heap may hold.
        ASSERT_TRUE(LoadPictureFile(Picture("picture.bmp")).Ok());
        const DecodedPicture decoded = LoadPictureFile(Picture(c.File));
        ASSERT_TRUE(decoded.Ok()) << decoded.Error;
        ASSERT_EQ(ToQImage(decoded.Image).size(), QSize(8, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(ToQImage(decoded.Image).pixel(x, y), colours.at(c.Rows[size_t(y)][x]))
                    << "at " << x << ", " << y;
        EXPECT_EQ(ToQImage(LoadPictureBytes(Bytes(c.File)).Image), ToQImage(decoded.Image));
    }
}

} // namespace
} // namespace mozarina

namespace mozarina {
namespace {

// A GIF made by giflib's encoder, in memory.
struct GifFrame {
    int ScreenW, ScreenH, Left, Top, W, H;
    int GlobalColours, LocalColours; // 0 for none
    int Transparent; // -1 for none
    bool Interlaced;
};

QByteArray MadeGif(const GifFrame& f, std::mt19937& random)
{
    QByteArray out;
    auto write = [](GifFileType* gif, const GifByteType* data, int n) {
        static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
        return n;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
    EXPECT_TRUE(gif);
    auto map = [&](int n) -> ColorMapObject* {
        if (n == 0)
            return nullptr;
        std::vector<GifColorType> colours(static_cast<size_t>(n));
        for (GifColorType& c : colours)
            c = { GifByteType(random()), GifByteType(random()), GifByteType(random()) };
        return GifMakeMapObject(n, colours.data());
    };
    ColorMapObject* global = map(f.GlobalColours);
    ColorMapObject* local = map(f.LocalColours);
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, f.ScreenW, f.ScreenH, 8, 0, global), GIF_OK);
    if (f.Transparent >= 0) {
        const GraphicsControlBlock control { DISPOSAL_UNSPECIFIED, false, 0, f.Transparent };
        GifByteType block[4];
        const size_t n = EGifGCBToExtension(&control, block);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), block);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, f.Left, f.Top, f.W, f.H, f.Interlaced, local), GIF_OK);
    // Indices up to twice the table's size: those past it too.
    const int colours = std::max(f.LocalColours ? f.LocalColours : f.GlobalColours, 2) * 2;
    std::vector<std::vector<GifPixelType>> rows(size_t(f.H), std::vector<GifPixelType>(size_t(f.W)));
    for (auto& row : rows)
        for (GifPixelType& p : row)
            p = GifPixelType(random() % unsigned(colours));
    // Interlaced: every 8th row from 0, every 8th from 4, every 4th from
    // 2, every 2nd from 1.
    const int passes[][2] = { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } };
    for (const auto& [first, step] : passes) {
        for (int y = f.Interlaced ? first : 0; y < f.H; y += f.Interlaced ? step : 1)
            EGifPutLine(gif, rows[size_t(y)].data(), f.W);
        if (!f.Interlaced)
            break;
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

// Qt's reading of a GIF, composed over white as every picture is.
QImage QtsGif(const QByteArray& bytes)
{
    QImage qt = QImage::fromData(bytes, "GIF").convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < qt.height(); ++y)
        for (int x = 0; x < qt.width(); ++x) {
            const QRgb p = qt.pixel(x, y);
            if (qAlpha(p) == 0)
                qt.setPixel(x, y, qRgb(255, 255, 255));
        }
    return qt.convertToFormat(QImage::Format_RGB32);
}

TEST(LoadPictureFile, GifsGiveQtsPixels)
{
    const DecodedPicture fixture = LoadPictureFile(Picture("two-frames.gif"));
    ASSERT_TRUE(fixture.Ok()) << fixture.Error;
    EXPECT_EQ(ToQImage(fixture.Image), QtsGif(Bytes("two-frames.gif")));

    std::mt19937 random(3);
    for (int round = 0; round < 100; ++round) {
        GifFrame f {};
        // Now and then a screen of no width or height.
        f.ScreenW = round % 7 == 3 ? 0 : 1 + int(random() % 30);
        f.ScreenH = round % 11 == 5 ? 0 : 1 + int(random() % 30);
        f.W = 1 + int(random() % 30);
        f.H = 1 + int(random() % 30);
        f.Left = int(random() % 20);
        f.Top = int(random() % 20);
        const int sizes[] = { 0, 2, 4, 16, 256 };
        f.GlobalColours = sizes[random() % 5];
        f.LocalColours = round % 3 == 0 ? sizes[1 + random() % 4] : 0;
        if (!f.GlobalColours && !f.LocalColours)
            f.GlobalColours = 4; // giflib writes no frame without colours
        f.Transparent = round % 2 ? int(random() % 4) : -1;
        f.Interlaced = round % 4 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + ": screen " + std::to_string(f.ScreenW) + "x"
            + std::to_string(f.ScreenH) + ", frame " + std::to_string(f.W) + "x" + std::to_string(f.H) + " at "
            + std::to_string(f.Left) + "," + std::to_string(f.Top) + ", colours " + std::to_string(f.GlobalColours)
            + "/" + std::to_string(f.LocalColours) + ", transparent " + std::to_string(f.Transparent)
            + (f.Interlaced ? ", interlaced" : ""));
        const std::mt19937 state = random;
        const QByteArray bytes = MadeGif(f, random);
        // Qt's reader draws an interlaced frame's transparent pixels over
        // rows of earlier passes; the same frame stored in order is right.
        std::mt19937 again = state;
        const QImage qt = QtsGif(f.Interlaced ? MadeGif({ f.ScreenW, f.ScreenH, f.Left, f.Top, f.W, f.H,
                                                            f.GlobalColours, f.LocalColours, f.Transparent, false },
                                     again)
                                              : bytes);
        ASSERT_FALSE(qt.isNull());
        const DecodedPicture ours = LoadPictureBytes(bytes);
        ASSERT_TRUE(ours.Ok()) << ours.Error;
        ASSERT_EQ(ToQImage(ours.Image).size(), qt.size());
        // Where the frame brings its own colours and no transparency, Qt
        // leaves the screen beyond it unset.
        const QRect frame(f.Left, f.Top, f.W, f.H);
        const bool beyondSet = f.LocalColours == 0 || f.Transparent >= 0;
        for (int y = 0; y < qt.height(); ++y)
            for (int x = 0; x < qt.width(); ++x)
                if (beyondSet || frame.contains(x, y)) {
                    ASSERT_EQ(ToQImage(ours.Image).pixel(x, y), qt.pixel(x, y))
                        << std::hex << "at " << std::dec << x << ", " << y;
                }
    }
}

} // namespace
} // namespace mozarina
