#include "picture_file.h"

#include "alpha.h"
#include "gif_rows.h"
#include "jpeg_rows.h"
#include "picture_bytes.h"
#include "picture_checks.h"
#include "picture_rows.h"
#include "png_rows.h"
#include "reader_bands.h"

#include "platform/bands.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <mutex>

namespace mozarina {

namespace {

// Qt's readers over a picture's bytes, so that a file is read the same way
// for every format (never mapped).
class ByteDevice final : public QIODevice {
public:
    explicit ByteDevice(std::shared_ptr<const PictureBytes> bytes)
        : m_reader(std::move(bytes))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return m_reader.bytes().size(); }
    bool seek(qint64 pos) override
    {
        if (!QIODevice::seek(pos))
            return false;
        m_reader.skip(pos - m_reader.offset());
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return m_reader.read(data, static_cast<std::size_t>(maxSize));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    ByteReader m_reader;
};

const char* QtFormatOf(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Bmp:
        return "bmp";
    case PictureKind::Ico:
        return "ico";
    case PictureKind::Png:
        return "png";
    default:
        return nullptr;
    }
}

// Opaque RGB32; a picture with alpha is composed over white in its own
// memory, so that no second copy of it is made.
QImage Opaque(QImage picture)
{
    if (!picture.hasAlphaChannel())
        return std::move(picture).convertToFormat(QImage::Format_RGB32);
    picture = std::move(picture).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = OverWhite(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]));
    }
    picture.reinterpretAsFormat(QImage::Format_RGB32);
    return picture;
}

OpenedPicture Failed(const QString& reason) { return { nullptr, 1, reason }; }

// Passing over a PNG's rows inflates and unfilters them, all but the whole
// cost of reading them: a second reader would gain nothing.
double PngPassCost(std::int64_t, std::int64_t) { return 1.0; }

OpenedPicture OpenPng(const std::shared_ptr<const PictureBytes>& bytes)
{
    char head[29];
    const std::int64_t n = bytes->readAt(0, head, sizeof head);
    if (const QString problem = CheckPngHeader(QByteArray(head, int(std::max<std::int64_t>(n, 0)))); !problem.isEmpty())
        return Failed(problem);
    QString error;
    auto rows = StreamedRows<PngRows>::Open(bytes, PngPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), 1, QString() };
}

// Passing over a GIF's rows decodes their LZW data, all of the cost.
double GifPassCost(std::int64_t, std::int64_t) { return 1.0; }

// A GIF's structure is walked first, without decoding, so that data cut
// short is told as such whatever the frame's place on its screen.
OpenedPicture OpenGif(const std::shared_ptr<const PictureBytes>& bytes)
{
    ByteDevice device(bytes);
    if (const QString missing = CheckGifData(device); !missing.isEmpty())
        return Failed(Damaged(missing));
    QString error;
    auto rows = StreamedRows<GifRows>::Open(bytes, GifPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), 1, QString() };
}

// BMP and ICO through Qt's readers, with what those do not check: a
// BMP's header and run lengths, a GIF's data to the end of its first image,
// which icon image to take. A PNG image of an icon is read as any PNG. The
// `held` bytes of a file in memory (from a pipe) count with the picture.
OpenedPicture DecodeWithQt(QIODevice& given, PictureKind kind, std::int64_t held)
{
    const std::unique_ptr<QIODevice> patched = kind == PictureKind::Bmp ? BmpWithLongerHeader(given) : nullptr;
    QIODevice& device = patched ? *patched : given;
    if (kind == PictureKind::Bmp) {
        if (const QString problem = CheckBmpHeader(device.peek(64), device.size(), held); !problem.isEmpty())
            return Failed(problem);
    }
    if (kind == PictureKind::Bmp && IsBmpRunLengths(device)) {
        RunLengthPicture rle = DecodeBmpRunLengths(device);
        if (rle.image.isNull())
            return Failed(Damaged(rle.error));
        return OpenPictureImage(std::move(rle.image));
    }
    const IconChoice icon = kind == PictureKind::Ico ? ChooseIconImage(device) : IconChoice();
    if (icon.png) {
        QByteArray png;
        if (icon.size <= device.size() && device.seek(icon.offset))
            png = device.read(icon.size);
        if (png.size() != icon.size || icon.size == 0)
            return Failed(Damaged(QStringLiteral("image data cut short")));
        return OpenPng(PictureBytes::FromMemory(std::move(png)));
    }
    // Our own size limit is the one that counts; Qt's default one is lower.
    // Set once: the limit is a global, and pictures decode on many threads.
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(int(kMaxDecodedBytes >> 20)); });
    QImageReader reader(&device, QtFormatOf(kind));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    if (icon.index > 0 && !reader.jumpToImage(icon.index))
        return Failed(Damaged(reader.errorString()));
    const QSize size = reader.size();
    if (size.isValid() && !FitsDecoded(size.width(), size.height(), 4, held))
        return Failed(TooLarge(size.width(), size.height()));
    QImage image = reader.read();
    if (image.isNull())
        return Failed(Damaged(reader.errorString()));
    if (!FitsDecoded(image.width(), image.height()))
        return Failed(TooLarge(image.width(), image.height()));
    return OpenPictureImage(Opaque(std::move(image)));
}

// The EXIF orientation of a JPEG, read by libexif from the segments before
// the picture data; 1 when there is none or it is out of range.
int JpegOrientation(const PictureBytes& bytes)
{
    ExifLoader* loader = exif_loader_new();
    if (!loader)
        return 1;
    unsigned char buffer[4096];
    // EXIF lives in the first 64 KiB segment; the loader stops at the first
    // segment that cannot hold it.
    for (std::int64_t at = 0; at < (std::int64_t(1) << 20);) {
        const std::int64_t n = bytes.readAt(at, buffer, sizeof buffer);
        if (n <= 0 || !exif_loader_write(loader, buffer, static_cast<unsigned>(n)))
            break;
        at += n;
    }
    ExifData* data = exif_loader_get_data(loader);
    exif_loader_unref(loader);
    if (!data)
        return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8)
            orientation = value;
    }
    exif_data_unref(data);
    return orientation;
}

// Measured with libjpeg-turbo: reading a row's data through costs about
// 6 x the file's bytes per pixel times the rest of decoding it.
double JpegPassCost(std::int64_t bytes, std::int64_t pixels)
{
    const double ratio = pixels > 0 ? 6.0 * double(bytes) / double(pixels) : 0.0;
    return ratio / (ratio + 1.0);
}

OpenedPicture OpenBytes(const std::shared_ptr<const PictureBytes>& bytes)
{
    char head[8];
    const std::int64_t n = bytes->readAt(0, head, sizeof head);
    if (n < 0)
        return Failed(CannotBeRead(errno));
    if (n == 0)
        return Failed(QStringLiteral("empty file"));
    const PictureKind kind = KindOf(QByteArray(head, int(n)));
    if (kind == PictureKind::None)
        return Failed(NotAPicture());
    if (kind == PictureKind::Png)
        return OpenPng(bytes);
    if (kind == PictureKind::Gif)
        return OpenGif(bytes);
    if (kind != PictureKind::Jpeg) {
        ByteDevice device(bytes);
        return DecodeWithQt(device, kind, bytes->memory() ? bytes->size() : 0);
    }
    const int orientation = JpegOrientation(*bytes);
    QString error;
    auto rows = StreamedRows<JpegRows>::Open(bytes, JpegPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), orientation, QString() };
}

} // namespace

OpenedPicture OpenPictureFile(const QString& path)
{
    QString error;
    const std::shared_ptr<const PictureBytes> bytes = PictureBytes::OpenFile(path, error);
    if (!bytes)
        return Failed(error);
    return OpenBytes(bytes);
}

OpenedPicture OpenPictureBytes(QByteArray bytes)
{
    if (bytes.isEmpty())
        return Failed(QStringLiteral("empty file"));
    return OpenBytes(PictureBytes::FromMemory(std::move(bytes)));
}

OpenedPicture OpenPictureStream(int fd)
{
    QString error;
    const std::shared_ptr<const PictureBytes> bytes = PictureBytes::ReadStream(fd, error);
    if (!bytes)
        return Failed(error);
    return OpenBytes(bytes);
}

OpenedPicture OpenPictureImage(QImage image) { return { std::make_unique<HeldRows>(std::move(image)), 1, QString() }; }

HeldRows::HeldRows(QImage image)
    : m_image(std::move(image))
{
}

bool HeldRows::readRow(QRgb* row)
{
    if (m_next >= height())
        return false;
    std::copy_n(heldRow(m_next++), width(), row);
    return true;
}

bool HeldRows::skipRows(int count)
{
    if (count < 0 || count > height() - m_next)
        return false;
    m_next += count;
    return true;
}

const QRgb* HeldRows::heldRow(int y) const
{
    return y >= 0 && y < height() ? reinterpret_cast<const QRgb*>(m_image.constScanLine(y)) : nullptr;
}

namespace {

// Where stored pixel (x, y) of a w x h picture lands upright.
QPoint UprightPlace(int x, int y, int w, int h, int orientation)
{
    switch (orientation) {
    case 2:
        return { w - 1 - x, y };
    case 3:
        return { w - 1 - x, h - 1 - y };
    case 4:
        return { x, h - 1 - y };
    case 5:
        return { y, x };
    case 6:
        return { h - 1 - y, x };
    case 7:
        return { h - 1 - y, w - 1 - x };
    case 8:
        return { y, w - 1 - x };
    default:
        return { x, y };
    }
}

// One stored row placed into the upright picture's pixels (`bits`, rows
// `stride` bytes apart): taken once before the readers start, since
// QImage::bits() may detach and so is no call for several threads.
void PlaceRow(uchar* bits, qsizetype stride, int y, const QRgb* row, int w, int h, int orientation)
{
    for (int x = 0; x < w; ++x) {
        const QPoint p = UprightPlace(x, y, w, h, orientation);
        reinterpret_cast<QRgb*>(bits + p.y() * stride)[p.x()] = row[x];
    }
}

DecodedPicture DecodeWhole(OpenedPicture opened)
{
    if (!opened.ok())
        return { QImage(), opened.error };
    RowSource& rows = *opened.rows;
    const int orientation = opened.orientation;
    if (auto* held = dynamic_cast<HeldRows*>(&rows))
        return { orientation == 1 ? held->image() : Oriented(held->image(), orientation), QString() };
    const int w = rows.width(), h = rows.height();
    QImage whole(opened.uprightWidth(), opened.uprightHeight(), QImage::Format_RGB32);
    if (whole.isNull())
        return { QImage(), TooLarge(w, h) };
    uchar* const bits = whole.bits();
    const qsizetype stride = whole.bytesPerLine();
    ReaderBands readers(rows, UsableCores(), rows.passCost());
    // Damage found by any reader stops the others.
    std::atomic<bool> stop = false;
    std::vector<char> ok(readers.bands.size(), 0);
    RunInBands(int(readers.bands.size()), [&](int b) {
        const ReaderBands::Band& band = readers.bands[size_t(b)];
        std::vector<QRgb> line(orientation == 1 ? 0 : size_t(w));
        bool fine = band.reader->skipRows(band.first);
        for (int y = band.first; fine && y < band.end && !stop.load(std::memory_order_relaxed); ++y) {
            if (orientation == 1) {
                fine = band.reader->readRow(reinterpret_cast<QRgb*>(bits + y * stride));
            } else if ((fine = band.reader->readRow(line.data()))) {
                PlaceRow(bits, stride, y, line.data(), w, h, orientation);
            }
        }
        if (!fine)
            stop = true;
        ok[size_t(b)] = fine;
    });
    for (size_t i = 0; i < ok.size(); ++i)
        if (!ok[i] && !readers.bands[i].reader->error().isEmpty())
            return { QImage(), readers.bands[i].reader->error() };
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return { QImage(), Damaged(QStringLiteral("rows missing")) };
    return { std::move(whole), QString() };
}

} // namespace

DecodedPicture LoadPictureFile(const QString& path) { return DecodeWhole(OpenPictureFile(path)); }

DecodedPicture LoadPictureBytes(QByteArray bytes) { return DecodeWhole(OpenPictureBytes(std::move(bytes))); }

QImage Oriented(const QImage& stored, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return stored;
    const int w = stored.width(), h = stored.height();
    QImage upright = orientation >= 5 ? QImage(h, w, stored.format()) : QImage(w, h, stored.format());
    if (upright.isNull())
        return upright;
    upright.setDotsPerMeterX(stored.dotsPerMeterX());
    upright.setDotsPerMeterY(stored.dotsPerMeterY());
    uchar* const bits = upright.bits();
    const qsizetype stride = upright.bytesPerLine();
    for (int y = 0; y < h; ++y)
        PlaceRow(bits, stride, y, reinterpret_cast<const QRgb*>(stored.constScanLine(y)), w, h, orientation);
    return upright;
}

} // namespace mozarina
