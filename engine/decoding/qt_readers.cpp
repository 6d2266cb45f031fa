// Qt's image readers for BMP and ICO, over a Qt device on a picture's bytes.
#include "qt_readers.h"

#include "alpha.h"
#include "picture_checks.h"
#include "picture_opening.h"

#include <QImageReader>
#include <mutex>

namespace mozarina {

namespace {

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

} // namespace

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

} // namespace mozarina
