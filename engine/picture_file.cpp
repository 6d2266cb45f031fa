#include "picture_file.h"

#include "jpeg_rows.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mozarina {

namespace {

enum class Kind { None, Bmp, Jpeg, Gif, Ico, Png };

// The format by the first bytes, whatever the file is called.
Kind KindOf(const QByteArray& head)
{
    auto starts = [&](const char* magic, int n) { return head.size() >= n && std::memcmp(head.constData(), magic, size_t(n)) == 0; };
    if (starts("\xFF\xD8\xFF", 3))
        return Kind::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return Kind::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return Kind::Gif;
    if (starts("BM", 2))
        return Kind::Bmp;
    if (starts("\0\0\1\0", 4))
        return Kind::Ico;
    return Kind::None;
}

const char* QtFormatOf(Kind kind)
{
    switch (kind) {
    case Kind::Bmp: return "bmp";
    case Kind::Gif: return "gif";
    case Kind::Ico: return "ico";
    case Kind::Png: return "png";
    default: return nullptr;
    }
}

bool FitsDecoded(std::int64_t width, std::int64_t height)
{
    return width * height * 4 <= kMaxDecodedBytes;
}

QString TooLarge(std::int64_t width, std::int64_t height)
{
    return QStringLiteral("picture too large (%1 x %2 pixels needs more than 512 MiB)").arg(width).arg(height);
}

DecodedPicture Failed(const QString& reason) { return { QImage(), reason }; }

QString Damaged(const QString& detail) { return QStringLiteral("damaged picture (%1)").arg(detail); }

// Qt's BMP reader neither reports the size of a picture too large for it
// nor notices pixel data cut short (it hands back whatever memory held), so
// the header is checked here: the declared size against the limit and, for
// uncompressed pixels, the file's length against what the header promises.
QString CheckBmpHeader(const QByteArray& head, std::int64_t fileSize)
{
    auto u16 = [&](int at) { return std::int64_t(quint8(head[at])) | std::int64_t(quint8(head[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    if (head.size() < 26)
        return Damaged(QStringLiteral("header cut short"));
    const std::int64_t offset = u32(10);
    const std::int64_t infoSize = u32(14);
    std::int64_t width, height, bits, compression = 0;
    if (infoSize == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else {
        if (infoSize < 40 || head.size() < 34)
            return Damaged(QStringLiteral("unknown header"));
        width = std::int32_t(quint32(u32(18)));
        height = std::int32_t(quint32(u32(22)));
        bits = u16(28);
        compression = u32(30);
        if (height < 0)
            height = -height;
    }
    if (width <= 0 || height <= 0)
        return Damaged(QStringLiteral("no pixels"));
    if (!FitsDecoded(width, height))
        return TooLarge(width, height);
    const bool uncompressed = compression == 0 || compression == 3;
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    if (uncompressed && bits > 0 && offset + rowBytes * height > fileSize)
        return Damaged(QStringLiteral("pixel data cut short"));
    return {};
}

// Opaque RGB32; a picture with alpha is composed over white, exactly in
// integers so that every caller sees the same pixels.
QImage OverWhite(const QImage& picture)
{
    if (!picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_RGB32);
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(from[x]);
            auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            to[x] = qRgb(mix(qRed(from[x])), mix(qGreen(from[x])), mix(qBlue(from[x])));
        }
    }
    return out;
}

DecodedPicture DecodeJpeg(JpegRows& rows, bool opened)
{
    if (!opened)
        return Failed(Damaged(rows.error()));
    if (!FitsDecoded(rows.width(), rows.height()))
        return Failed(TooLarge(rows.width(), rows.height()));
    QImage image(rows.width(), rows.height(), QImage::Format_RGB32);
    if (image.isNull())
        return Failed(TooLarge(rows.width(), rows.height()));
    if (!rows.start())
        return Failed(Damaged(rows.error()));
    for (int y = 0; y < image.height(); ++y)
        if (!rows.readRow(reinterpret_cast<QRgb*>(image.scanLine(y))))
            return Failed(Damaged(rows.error()));
    return { image, QString() };
}

DecodedPicture DecodeWithQt(QIODevice& device, Kind kind)
{
    if (kind == Kind::Bmp) {
        const QString problem = CheckBmpHeader(device.peek(64), device.size());
        if (!problem.isEmpty())
            return Failed(problem);
    }
    // Our own size limit is the one that counts; Qt's default one is lower.
    QImageReader::setAllocationLimit(int((kMaxDecodedBytes >> 20) * 2));
    QImageReader reader(&device, QtFormatOf(kind));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    int chosen = 0;
    if (kind == Kind::Ico) {
        // The largest image of the icon; among equals, the first.
        std::int64_t bestArea = -1;
        const int count = reader.imageCount();
        for (int i = 0; i < count; ++i) {
            if (!reader.jumpToImage(i))
                break;
            const QSize s = reader.size();
            const std::int64_t area = std::int64_t(s.width()) * s.height();
            if (area > bestArea) {
                bestArea = area;
                chosen = i;
            }
        }
        reader.jumpToImage(chosen);
    }
    const QSize size = reader.size();
    if (size.isValid() && !FitsDecoded(size.width(), size.height()))
        return Failed(TooLarge(size.width(), size.height()));
    QImage image = reader.read();
    if (image.isNull())
        return Failed(Damaged(reader.errorString()));
    if (!FitsDecoded(image.width(), image.height()))
        return Failed(TooLarge(image.width(), image.height()));
    return { OverWhite(image), QString() };
}

QString NotAPicture() { return QStringLiteral("not a picture (BMP, JPEG, GIF, ICO or PNG)"); }

} // namespace

DecodedPicture LoadPictureFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Failed(QStringLiteral("no such file"));
    if (info.isDir())
        return Failed(QStringLiteral("is a folder, not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failed(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    const QByteArray head = file.peek(8);
    if (head.isEmpty()) {
        if (file.error() != QFileDevice::NoError)
            return Failed(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
        return Failed(QStringLiteral("empty file"));
    }
    const Kind kind = KindOf(head);
    if (kind == Kind::None)
        return Failed(NotAPicture());
    if (kind != Kind::Jpeg)
        return DecodeWithQt(file, kind);

    file.close();
    std::FILE* stream = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!stream)
        return Failed(QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    DecodedPicture decoded;
    {
        JpegRows rows;
        decoded = DecodeJpeg(rows, rows.openFile(stream));
    }
    std::fclose(stream);
    return decoded;
}

DecodedPicture LoadPictureBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return Failed(QStringLiteral("empty file"));
    const Kind kind = KindOf(bytes.left(8));
    if (kind == Kind::None)
        return Failed(NotAPicture());
    if (kind == Kind::Jpeg) {
        JpegRows rows;
        return DecodeJpeg(rows, rows.openMemory(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())));
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return DecodeWithQt(buffer, kind);
}

} // namespace mozarina
